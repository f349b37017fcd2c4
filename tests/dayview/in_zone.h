#pragma once
// Runs a test body with TZ set to a named zone (POSIX only), then puts the process's zone back.
#include <cstdlib>
#include <ctime>
#include <string>

namespace trellivo::day_fixture {

template <class F>
void in_zone(const char* zone, F body) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", zone, 1);
  ::tzset();
  body();
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace trellivo::day_fixture
