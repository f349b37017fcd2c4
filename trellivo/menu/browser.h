#pragma once
// Opening an address in the user's browser.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace trellivo {

// Names the operating system: "linux" opens with xdg-open, "darwin" with open; anything else with
// Windows' url.dll through rundll32. Unset, it names the system the program was built for.
inline constexpr std::string_view os_variable = "TRV_os";

struct Browser_platform {
  std::function<std::string(std::string_view name)> get_env;
  // Runs a program and waits for it; an error when it cannot start or exits non-zero.
  std::function<std::expected<void, Error>(const std::string& program, const std::vector<std::string>& args)>
      run_program;
};

std::expected<void, Error> openBrowser(const std::string& url, const Browser_platform& platform);

}  // namespace trellivo
