#include "trellivo/menu/browser.h"

#include "base/logger.h"
#include "trellivo/platform/os_name.h"

namespace trellivo {

std::expected<void, Error> openBrowser(const std::string& url, const Browser_platform& platform) {
  const std::string set = platform.get_env(os_variable);
  bare_println(set);
  const std::string_view os = set.empty() ? built_for_os() : std::string_view(set);
  if (os == "linux") return platform.run_program("xdg-open", {url});
  if (os == "darwin") return platform.run_program("open", {url});
  return platform.run_program("rundll32", {"url.dll,FileProtocolHandler", url});
}

}  // namespace trellivo
