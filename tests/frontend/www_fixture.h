/*
 * Builds a temporary root that holds a www folder and a secret.txt beside it, for tests that try
 * to serve or reach files. The www folder holds app.html, index.html and a file named ws, plus a
 * css folder with its own index and stylesheet, and an empty folder with no index. The destructor
 * removes the whole root.
 */
#pragma once
// A www folder with a secret file beside it, in a fresh temporary folder.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace trellivo::testing {

class Www_fixture {
 public:
  Www_fixture() {
    std::random_device random;
    // A random number in the name keeps separate fixtures apart, but it does not guarantee a
    // unique name.
    root_ = std::filesystem::temp_directory_path() / ("trellivo-www-" + std::to_string(random()));
    // create_directories also creates the root and www folders that css sits under.
    std::filesystem::create_directories(www() / "css");
    std::filesystem::create_directories(www() / "empty");
    write(www() / "app.html", "<!doctype html><title>app</title>");
    write(www() / "index.html", "root index");
    write(www() / "css" / "index.html", "css index");
    write(www() / "css" / "app.css", "body{}");
    write(www() / "ws", "a file named ws");
    write(root_ / "secret.txt", secret);
  }
  ~Www_fixture() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path root() const { return root_; }
  std::filesystem::path www() const { return root_ / "www"; }
  // Appending an empty element gives the path a trailing separator.
  std::string www_path() const { return (www() / "").string(); }

  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  // The known text lets a test recognise the secret file's contents if they are ever served.
  static constexpr const char* secret = "the secret outside the www folder";

 private:
  std::filesystem::path root_;
};

}  // namespace trellivo::testing
