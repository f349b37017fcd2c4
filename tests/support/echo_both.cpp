// Test helper: writes argv[1] to standard output, argv[2] to standard error, exits with argv[3].
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc > 1) std::fputs(argv[1], stdout);
  std::fflush(stdout);
  if (argc > 2) std::fputs(argv[2], stderr);
  std::fflush(stderr);
  return argc > 3 ? std::atoi(argv[3]) : 0;
}
