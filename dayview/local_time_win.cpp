/*
 * Converts a time to local clock fields with the runtime's localtime_s.
 */
#include "dayview/local_day.h"

namespace trellivo::dayview {

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace trellivo::dayview
