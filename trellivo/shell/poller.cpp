#include "trellivo/shell/poller.h"

namespace trellivo {

Poller::Poller(std::function<void()> poll_once, std::function<void()> on_stop, std::function<void()> interrupt)
    : poll_once_(std::move(poll_once)), on_stop_(std::move(on_stop)), interrupt_(std::move(interrupt)) {}

void Poller::fire_tick() {
  std::lock_guard lock(mutex_);
  tick_held_ = true;
  changed_.notify_all();
}

void Poller::run() {
  std::unique_lock lock(mutex_);
  if (state_ != State::idle) return;
  state_ = State::running;
  runner_ = std::this_thread::get_id();
  for (;;) {
    changed_.wait(lock, [&] { return tick_held_ || stop_requested_; });
    if (stop_requested_) break;
    tick_held_ = false;
    lock.unlock();
    poll_once_();
    lock.lock();
  }
  handle_stop(lock);
}

void Poller::handle_stop(std::unique_lock<std::mutex>& lock) {
  state_ = State::stopping;
  lock.unlock();
  on_stop_();
  lock.lock();
  state_ = State::stopped;
  changed_.notify_all();
}

bool Poller::request_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  switch (state_) {
    case State::stopped:
      return true;
    case State::idle:
      handle_stop(lock);
      return true;
    case State::running:
      // A stop asked from inside a poll cannot wait for the poll to end.
      if (runner_ == std::this_thread::get_id()) return false;
      if (!stop_requested_) {
        stop_requested_ = true;
        changed_.notify_all();
        if (interrupt_) {
          lock.unlock();
          interrupt_();
          lock.lock();
        }
      }
      break;
    case State::stopping:
      if (runner_ == std::this_thread::get_id()) return false;
      break;
  }
  const auto stopped = [&] { return state_ == State::stopped; };
  if (limit == std::chrono::milliseconds::max()) {
    changed_.wait(lock, stopped);
    return true;
  }
  return changed_.wait_for(lock, limit, stopped);
}

Ticker::Ticker(std::chrono::nanoseconds period, std::function<void()> on_tick)
    : thread_([this, period, on_tick = std::move(on_tick)] {
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_until(lock, next, [&] { return stopping_; })) {
          lock.unlock();
          on_tick();
          lock.lock();
          next += period;
        }
      }) {}

Ticker::~Ticker() { stop(); }

void Ticker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace trellivo
