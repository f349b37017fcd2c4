// Prints the desktop's idle time in milliseconds through the platform's adapter, one line for each
// line read from standard input, so that a script can give input between readings.
#include <iostream>
#include <string>

#include "trellivo/platform/idle_time.h"

int main() {
  auto idle = trellivo::make_idle_time();
  if (!idle) {
    std::cerr << "no idle time: " << idle.error().text << '\n';
    return 1;
  }
  std::cout << (*idle)->source() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    const auto reading = (*idle)->read();
    if (!reading) {
      std::cerr << "read failed: " << reading.error().text << '\n';
      return 1;
    }
    std::cout << reading->since_input.count() << ' ' << reading->display_required << std::endl;
  }
  return 0;
}
