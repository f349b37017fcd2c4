#include "base/instance_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace trellivo {
namespace {

namespace fs = std::filesystem;

// The lock conflicts with any other holder, even one in the same process, and is free again once
// released.
TEST(Instance_lock, OneHolderAtATime) {
  const fs::path folder = fs::temp_directory_path() / ("trellivo-lock-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  const std::string data_path = folder.string() + "/";
  {
    auto first = try_lock_folder(data_path);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(*first);
    auto second = try_lock_folder(data_path);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(*second) << "held by the first";
  }
  auto again = try_lock_folder(data_path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again) << "released with the first";
  again->reset();

  const auto missing = try_lock_folder(folder.string() + "/missing/");
  EXPECT_FALSE(missing) << "a folder that does not exist is an error, not a lock held elsewhere";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace trellivo
