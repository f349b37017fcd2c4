#pragma once
// Every way out of the process that the program controls goes through exit_process, which
// first delivers the poller's stop request so that unsent activities are saved.
#include <functional>
#include <mutex>

namespace trellivo {

class Poller;

class Lifecycle {
 public:
  using Exit_fn = std::function<void(int status)>;
  explicit Lifecycle(Exit_fn exit_fn);

  void attach_poller(Poller* poller);

  // Delivers the stop request (when a poller runs), then exits with the status.
  void exit_process(int status);

 private:
  Exit_fn exit_fn_;
  std::mutex mutex_;
  Poller* poller_ = nullptr;
};

// The process-wide lifecycle, whose exit ends the process.
Lifecycle& lifecycle();

}  // namespace trellivo
