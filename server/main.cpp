// trellivo-server: a small QUIC server that speaks the client's protocol, for tests and for
// running the tray program without an account.
#include <csignal>
#include <iostream>

#include "server/commands.h"

namespace {

std::atomic<bool> stop_requested = false;

void request_stop(int) { stop_requested = true; }

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return trellivo::server::run_command(args, trellivo::logger(), std::cout, stop_requested);
}
