// Test helper standing in for trellivo.exe behind the launcher: writes one line on each output
// stream; the first copy then starts a fresh copy of itself as the program does after a lost
// link (start_detached, its standard streams handed over) and exits at once.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "trellivo/platform/process.h"

int main() {
  const char* value = std::getenv("TRELLIVO_TEST_GENERATION");
  const int generation = value ? std::atoi(value) : 1;
  std::printf("copy %d on standard output\n", generation);
  std::fflush(stdout);
  std::fprintf(stderr, "copy %d on standard error\n", generation);
  if (generation == 1) {
    const auto self = trellivo::executable_path();
    if (!self) return 1;
    if (!trellivo::start_detached(*self, {}, {{"TRELLIVO_TEST_GENERATION", "2"}})) return 1;
  }
  return 0;
}
