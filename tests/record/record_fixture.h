#pragma once
// A local record on a fresh data folder with a clock the test drives, and the activities it is
// handed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/tracking/log_capture.h"
#include "tests/tracking/store_files.h"
#include "trellivo/record/local_record.h"
#include "trellivo/record/record_store.h"

namespace trellivo::testing {

inline constexpr std::int64_t day_s = 24 * 60 * 60;
inline constexpr std::int64_t t0 = 1'781'000'000;

inline QARTA::Window_info finished(std::int64_t start, std::int64_t length, const std::string& title = "Report") {
  QARTA::Window_info a;
  a.Timestamp = start;
  a.Duration = length;
  a.Title = title + " - Word";
  a.Curated_title = title;
  a.App_cat_nb = 3;
  a.Is_monitored = true;
  a.Owner.emplace().Name = "Word";
  return a;
}

class Record_fixture : public ::testing::Test {
 protected:
  std::unique_ptr<record::Local_record> open_record(std::size_t capacity = 1000) {
    auto made = std::make_unique<record::Local_record>(record::Local_record_ports{
        .log = log.logger(),
        .now = [this] { return now.load(); },
        .open_store =
            [this] {
              return record::open_record_store(
                  record::Record_place{.data_path = folder.data_path(), .now = [this] { return now.load(); },
                                       .log = log.logger()});
            },
        .capacity = capacity,
    });
    return made;
  }
  // Everything handed over so far is written (the limit only keeps a broken test from hanging).
  static void settle(record::Local_record& record) { ASSERT_TRUE(record.flush(std::chrono::minutes(1))); }

  std::filesystem::path database() const { return folder.file(std::string(record::record_file_name)); }

  // The names in the data folder that hold a set-aside copy.
  std::vector<std::string> set_aside() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".damaged-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  Data_folder folder;
  Log_capture log;
  std::atomic<std::int64_t> now{t0 + 3600};
};

}  // namespace trellivo::testing
