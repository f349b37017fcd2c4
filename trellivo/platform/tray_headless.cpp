/*
 * Records the icon and tooltip under one mutex, and blocks run() on a condition variable until
 * quit() sets the flag. on_ready starts on a detached thread before the wait, and on_exit runs
 * after it on the calling thread.
 */
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trellivo/platform/tray.h"

namespace trellivo {
namespace {

class Headless_tray final : public Tray {
 public:
  void run(std::function<void()> on_ready, std::function<void()> on_exit) override {
    std::thread(std::move(on_ready)).detach();
    {
      std::unique_lock lock(mutex_);
      // The predicate makes a quit() that came before run() end the wait at once, and it ignores
      // spurious wakeups.
      quit_requested_.wait(lock, [&] { return quitting_; });
    }
    if (on_exit) on_exit();
  }

  void quit() override {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    // Sets the flag under the lock, so run() cannot miss the notification between checking the
    // flag and starting to wait.
    quit_requested_.notify_all();
  }

  void set_icon(std::span<const std::uint8_t> ico_bytes) override {
    std::lock_guard lock(mutex_);
    icon_.assign(ico_bytes.begin(), ico_bytes.end());
  }

  void set_tooltip(std::string_view text) override {
    std::lock_guard lock(mutex_);
    tooltip_ = text;
  }

 private:
  std::mutex mutex_;
  std::condition_variable quit_requested_;
  bool quitting_ = false;
  std::vector<std::uint8_t> icon_;
  std::string tooltip_;
};

}  // namespace

std::unique_ptr<Tray> make_headless_tray() { return std::make_unique<Headless_tray>(); }

}  // namespace trellivo
