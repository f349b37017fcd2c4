#include "trellivo/menu/browser.h"

#include "trellivo/shell/logger.h"

namespace trellivo {

std::expected<void, Error> openBrowser(const std::string& url, const Browser_platform& platform) {
  const std::string os = platform.get_env(os_variable);
  bare_println(os);
  if (os == "linux") return platform.run_program("xdg-open", {url});
  if (os == "darwin") return platform.run_program("open", {url});
  return platform.run_program("rundll32", {"url.dll,FileProtocolHandler", url});
}

}  // namespace trellivo
