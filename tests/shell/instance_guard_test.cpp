#include "trellivo/shell/instance_guard.h"

#include <gtest/gtest.h>

namespace trellivo {
namespace {

struct Held final : Folder_lock {};

// The lock is free after `busy` tries; sleeps are counted, not slept.
struct Scripted_lock {
  int busy;
  int tries = 0;
  std::chrono::milliseconds slept{0};

  Instance_guard_ports ports() {
    return Instance_guard_ports{
        .try_lock = [this](const std::string&) -> std::expected<std::unique_ptr<Folder_lock>, Error> {
          return ++tries > busy ? std::make_unique<Held>() : nullptr;
        },
        .sleep = [this](std::chrono::milliseconds pause) { slept += pause; },
    };
  }
};

TEST(Instance_guard, OnlyARestartedProcessWaitsForItsPredecessor) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    int busy;
    bool restarted;
    bool locked;
    milliseconds slept;
  };
  const Case cases[] = {
      {"free at once", 0, false, true, milliseconds(0)},
      {"a second instance does not wait", 1, false, false, milliseconds(0)},
      {"a restart waits while its predecessor ends", 12, true, true, milliseconds(1200)},
      {"a restart gives up after five seconds", 1000, true, false, milliseconds(5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted_lock lock{c.busy};
    const auto taken = take_instance_lock("data/", c.restarted, lock.ports());
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken != nullptr, c.locked);
    EXPECT_EQ(lock.slept, c.slept);
  }
}

TEST(Instance_guard, AnErrorIsNotTakenForAnotherInstance) {
  int tries = 0;
  const auto taken = take_instance_lock(
      "missing/", true,
      Instance_guard_ports{.try_lock = [&](const std::string&) -> std::expected<std::unique_ptr<Folder_lock>, Error> {
                             ++tries;
                             return std::unexpected(Error("open missing/instance.lock: No such file or directory"));
                           },
                           .sleep = [](std::chrono::milliseconds) {}});
  EXPECT_FALSE(taken);
  EXPECT_EQ(tries, 1);
}

}  // namespace
}  // namespace trellivo
