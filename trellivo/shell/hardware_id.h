#pragma once
#include <string>
#include <string_view>

namespace trellivo {

// The hardware id is machine-tag's output minus one trailing line feed; nothing else is trimmed.
inline std::string hardware_id_from_output(std::string_view output) {
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  return std::string(output);
}

}  // namespace trellivo
