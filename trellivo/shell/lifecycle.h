#pragma once
// Every way out of the process that the program controls goes through exit_process, which
// first delivers the poller's stop request so that unsent activities are saved.
#include <chrono>
#include <functional>
#include <mutex>

namespace trellivo {

class Poller;

class Lifecycle {
 public:
  using Exit_fn = std::function<void(int status)>;
  // The stop handling gets stop_limit to end; past it, on_overdue runs and the exit goes on, so
  // that a stuck save cannot keep the program from ending.
  explicit Lifecycle(Exit_fn exit_fn, std::chrono::milliseconds stop_limit = std::chrono::seconds(5),
                     std::function<void()> on_overdue = {});

  void attach_poller(Poller* poller);

  // Delivers the stop request (when a poller runs), then exits with the status.
  void exit_process(int status);

 private:
  Exit_fn exit_fn_;
  std::chrono::milliseconds stop_limit_;
  std::function<void()> on_overdue_;
  std::mutex mutex_;
  Poller* poller_ = nullptr;
};

// The process-wide lifecycle, whose exit ends the process.
Lifecycle& lifecycle();

}  // namespace trellivo
