// Test helper: writes to both standard streams, sleeps for argv[2] milliseconds (if given) and
// exits with the status in argv[1].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::fputs("out\n", stdout);
  std::fputs("err\n", stderr);
  if (argc > 2) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
