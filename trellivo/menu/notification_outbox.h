#pragma once
// Hands the picks' notifications to the notifications queue on a task of its own, in the order
// the picks decided them. A pick never waits for room in the queue: when the link stalls and the
// queue fills up, the menu and Quit keep working.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "trellivo/shell/bounded_queue.h"
#include "wire/TRVX/notification.h"

namespace trellivo {

class Notification_outbox {
 public:
  explicit Notification_outbox(Bounded_queue<TRVX::Notification>& queue)
      : queue_(queue), forwarder_([this](std::stop_token stop) { forward(stop); }) {}
  Notification_outbox(const Notification_outbox&) = delete;
  Notification_outbox& operator=(const Notification_outbox&) = delete;

  void post(const std::vector<TRVX::Notification>& notifications) {
    {
      std::lock_guard lock(mutex_);
      pending_.insert(pending_.end(), notifications.begin(), notifications.end());
    }
    ready_.notify_one();
  }

 private:
  void forward(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (pending_.empty()) {
        ready_.wait(lock, stop, [&] { return !pending_.empty(); });
        continue;
      }
      TRVX::Notification next = pending_.front();
      if (queue_.try_put(next)) {
        pending_.pop_front();
        continue;
      }
      // The queue is full: look again shortly, and end at once when asked to.
      ready_.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
    }
  }

  Bounded_queue<TRVX::Notification>& queue_;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<TRVX::Notification> pending_;
  std::jthread forwarder_;  // last: it stops and is joined before the rest goes
};

}  // namespace trellivo
