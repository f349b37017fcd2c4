/*
 * Reads a variable with getenv; an unset variable and an empty one both give "".
 */
#include <cstdlib>

#include "trellivo/platform/environment.h"

namespace trellivo {

std::string get_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

}  // namespace trellivo
