#pragma once
// A fresh data folder per test, and the records a file holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "wire/QARTA/window_info.h"

namespace trellivo::testing {

class Data_folder {
 public:
  Data_folder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            (std::string("trellivo-") + test->name() + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~Data_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Data_folder(const Data_folder&) = delete;
  Data_folder& operator=(const Data_folder&) = delete;

  // With a trailing separator, as the data folder is given to the store.
  std::string data_path() const { return path_.string() + "/"; }
  std::filesystem::path file(const std::string& name = "activities.bin") const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> encode(const QARTA::Window_info& w) { return w.MarshalBinary().value(); }

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Every complete record of a file, in order.
inline std::vector<QARTA::Window_info> records_in(const std::filesystem::path& path) {
  const auto bytes = read_bytes(path);
  std::span<const std::uint8_t> rest(bytes);
  std::vector<QARTA::Window_info> out;
  while (!rest.empty()) {
    QARTA::Window_info w;
    const auto used = w.Unmarshal(rest);
    if (!used) break;
    out.push_back(w);
    rest = rest.subspan(*used);
  }
  return out;
}

inline QARTA::Window_info activity(std::int64_t start, std::string title = "Report - Word") {
  QARTA::Window_info w;
  w.Timestamp = start;
  w.Duration = 42;
  w.Title = title;
  w.Curated_title = "Report";
  w.Doc = "Report.docx";
  w.Owner.emplace().Name = "Word";
  w.Owner->Pid = 4312;
  w.App_cat_nb = 8;
  w.Is_monitored = true;
  return w;
}

}  // namespace trellivo::testing
