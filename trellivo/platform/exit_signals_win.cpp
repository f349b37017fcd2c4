#include <windows.h>

#include "trellivo/platform/exit_signals.h"

namespace trellivo {
namespace {

std::function<void()>& exit_handler() {
  static std::function<void()> handler;
  return handler;
}

BOOL WINAPI console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The handler ends the process; the system waits for this call until then.
      exit_handler()();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void on_exit_request(std::function<void()> handler) {
  exit_handler() = std::move(handler);
  SetConsoleCtrlHandler(console_event, TRUE);
}

}  // namespace trellivo
