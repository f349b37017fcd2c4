// Test helper: a child that misbehaves as its first argument says.
//   sleep S       writes "started", then sleeps S seconds and exits 0
//   flood N       writes N bytes ('x'), or without end when N is negative, then exits 0
//   reason        writes a two-line reason on standard error and exits 1
//   long-line N   writes one line of N 'y' bytes and exits 2
//   silent-sleep  closes its output, then sleeps 30 seconds
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const long long n = argc > 2 ? std::atoll(argv[2]) : 0;
  if (mode == "sleep") {
    std::fputs("started\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(n));
    return 0;
  }
  if (mode == "flood") {
    static char block[4096];
    std::memset(block, 'x', sizeof block);
    for (long long left = n; n < 0 || left > 0;) {
      const std::size_t size = n < 0 ? sizeof block : static_cast<std::size_t>(std::min<long long>(left, sizeof block));
      if (std::fwrite(block, 1, size, stdout) != size) return 3;
      left -= static_cast<long long>(size);
    }
    return 0;
  }
  if (mode == "reason") {
    std::fputs("Unable to open the X display: DISPLAY is not set\nsecond line\n", stderr);
    return 1;
  }
  if (mode == "long-line") {
    std::fputs((std::string(static_cast<std::size_t>(n), 'y') + "\n").c_str(), stdout);
    return 2;
  }
  if (mode == "silent-sleep") {
    std::fclose(stdout);
    std::fclose(stderr);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
  }
  return 64;
}
