// Runs the tray program's foreground-window feed alone: prints its source (or the error) and keeps
// it until standard input closes.
#include <iostream>
#include <string>

#include "trellivo/platform/window_feed.h"

int main() {
  auto feed = trellivo::start_window_feed();
  if (!feed) {
    std::cout << "error: " << feed.error().text << std::endl;
    return 1;
  }
  std::cout << (*feed ? (*feed)->source() : std::string("no feed needed")) << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
