#pragma once
// The poller: one poll per tick until a stop request arrives. The ticker holds at most one tick
// that has fired and not been taken, so ticks that fire while a poll runs are dropped.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace trellivo {

class Poller {
 public:
  // interrupt, when given, cuts a running poll short once a stop is requested, so that the stop
  // does not wait for a poll that may take long.
  Poller(std::function<void()> poll_once, std::function<void()> on_stop, std::function<void()> interrupt = {});

  // Called by the ticker: holds a tick unless one is already held.
  void fire_tick();

  // The poller's loop; returns after a stop request has been handled.
  void run();

  // Delivers the stop request and returns once it has been handled, or false when the handling
  // has not ended within the limit. A poller whose loop has not started yet handles it on the
  // caller's thread (its loop then never polls); a second request waits for the first one's
  // handling.
  bool request_stop(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

 private:
  std::function<void()> poll_once_;
  std::function<void()> on_stop_;
  std::function<void()> interrupt_;
  std::mutex mutex_;
  std::condition_variable changed_;
  enum class State { idle, running, stopping, stopped };
  void handle_stop(std::unique_lock<std::mutex>& lock);

  State state_ = State::idle;
  bool tick_held_ = false;
  bool stop_requested_ = false;
  std::thread::id runner_;
};

// Fires a poller's tick at a fixed period on a thread of its own until stopped.
class Ticker {
 public:
  Ticker(std::chrono::nanoseconds period, std::function<void()> on_tick);
  ~Ticker();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace trellivo
