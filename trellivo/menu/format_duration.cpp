/*
 * Turns a count of seconds into hours, minutes and seconds text: 3725 gives 01h02m05s.
 */
#include "trellivo/menu/format_duration.h"

#include <cstdio>

namespace trellivo {

std::string format_duration(std::int64_t seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%02lldh%02lldm%02llds", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace trellivo
