#include "trellivo/shell/lifecycle.h"

#include <cstdio>
#include <cstdlib>

#include "trellivo/shell/poller.h"

namespace trellivo {

Lifecycle::Lifecycle(Exit_fn exit_fn) : exit_fn_(std::move(exit_fn)) {}

void Lifecycle::attach_poller(Poller* poller) {
  std::lock_guard lock(mutex_);
  poller_ = poller;
}

void Lifecycle::exit_process(int status) {
  Poller* poller = nullptr;
  {
    std::lock_guard lock(mutex_);
    poller = poller_;
  }
  if (poller) poller->request_stop();
  exit_fn_(status);
}

Lifecycle& lifecycle() {
  static Lifecycle instance([](int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  });
  return instance;
}

}  // namespace trellivo
