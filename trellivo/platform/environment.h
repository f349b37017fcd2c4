#pragma once
#include <string>
#include <string_view>

namespace trellivo {

// The value of an environment variable, or "" when it is unset.
std::string get_env(std::string_view name);

}  // namespace trellivo
