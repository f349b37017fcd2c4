// machine-tag: prints this machine's hardware id and a line feed.
#include <cstdio>

#include "machine_id.h"

int main() {
  const auto id = machine_tag::hardware_id();
  if (!id) {
    std::fprintf(stderr, "machine-tag: %s\n", id.error().c_str());
    return 1;
  }
  std::printf("%s\n", id->c_str());
  return 0;
}
