#pragma once
// Runs an action if a wait outlasts its limit: a blocking read is ended by closing what it reads.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace trellivo::link {

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::function<void()> on_expiry)
      : thread_([this, limit, on_expiry = std::move(on_expiry)](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
            expired_ = true;
            lock.unlock();
            on_expiry();
          }
        }) {}
  // Waits for a running action to finish.
  ~Watchdog() { thread_.request_stop(); }

  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool expired_ = false;
  std::jthread thread_;
};

}  // namespace trellivo::link
