#include <csignal>
#include <pthread.h>
#include <thread>

#include "trellivo/platform/exit_signals.h"

namespace trellivo {

void on_exit_request(std::function<void()> handler) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // Blocked here, before other threads start, so that they inherit the mask and only the
  // waiting thread ever receives these signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, handler = std::move(handler)] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    handler();
  }).detach();
}

}  // namespace trellivo
