#pragma once
// The operating system this program was built for, as the browser launcher names it.
#include <string_view>

namespace trellivo {

// "linux" or "windows".
std::string_view built_for_os();

}  // namespace trellivo
