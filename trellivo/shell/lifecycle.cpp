#include "trellivo/shell/lifecycle.h"

#include <cstdio>
#include <cstdlib>

#include "base/logger.h"
#include "trellivo/shell/poller.h"

namespace trellivo {

Lifecycle::Lifecycle(Exit_fn exit_fn, std::chrono::milliseconds stop_limit, std::function<void()> on_overdue)
    : exit_fn_(std::move(exit_fn)), stop_limit_(stop_limit), on_overdue_(std::move(on_overdue)) {}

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
  if (poller && !poller->request_stop(stop_limit_) && on_overdue_) on_overdue_();
  exit_fn_(status);
}

Lifecycle& lifecycle() {
  static Lifecycle instance(
      [](int status) {
        std::fflush(nullptr);
        std::_Exit(status);
      },
      std::chrono::seconds(5), [] { logger().Alert("Stopping did not end within 5 s; exiting without it"); });
  return instance;
}

}  // namespace trellivo
