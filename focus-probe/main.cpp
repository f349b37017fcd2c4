#include <cstdio>

#include "desktop.h"
#include "probe.h"

int main() {
  const focus_probe::App_catalogue catalogue = focus_probe::platform_catalogue();
  const focus_probe::Probe_output output = focus_probe::run_probe(focus_probe::open_desktop(), catalogue);
  std::fwrite(output.out.data(), 1, output.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(output.err.data(), 1, output.err.size(), stderr);
  std::fflush(stderr);
  return output.exit_code;
}
