#pragma once
// The clicks one task waits for, tagged with the item they came from. The tray's thread pushes
// without waiting; the task takes them in order until the inbox is closed.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace trellivo {

template <class Source>
class Click_inbox {
 public:
  void push(Source source) {
    std::lock_guard lock(mutex_);
    clicks_.push_back(source);
    arrived_.notify_one();
  }

  // The next click, or none once the inbox is closed.
  std::optional<Source> take() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return closed_ || !clicks_.empty(); });
    if (closed_) return std::nullopt;
    const Source source = clicks_.front();
    clicks_.pop_front();
    return source;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Source> clicks_;
  bool closed_ = false;
};

}  // namespace trellivo
