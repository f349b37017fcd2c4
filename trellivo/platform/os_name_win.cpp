/*
 * Names Windows as the target for builds that use this file.
 */
#include "trellivo/platform/os_name.h"

namespace trellivo {

std::string_view built_for_os() { return "windows"; }

}  // namespace trellivo
