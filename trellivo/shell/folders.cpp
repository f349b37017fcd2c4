#include "trellivo/shell/folders.h"

namespace trellivo {

Folder_rules windows_folder_rules() {
  return {[](const Env& env) -> std::optional<std::string> {
            const std::string appdata = env("APPDATA");
            if (appdata.empty()) return std::nullopt;
            return appdata + "\\Quorrel\\Trellivo";
          },
          '\\'};
}

Folder_rules linux_folder_rules() {
  return {[](const Env& env) -> std::optional<std::string> {
            if (const std::string xdg = env("XDG_DATA_HOME"); !xdg.empty()) return xdg + "/Quorrel/Trellivo";
            if (const std::string home = env("HOME"); !home.empty()) return home + "/.local/share/Quorrel/Trellivo";
            return std::nullopt;
          },
          '/'};
}

bool is_test_mode(const Env& env) { return !env("TRV_server").empty(); }

std::optional<Folders> resolve_folders(const Env& env, const Folder_rules& rules) {
  if (is_test_mode(env)) return Folders{"..", "../data/", "../www/", true};
  const auto root = rules.user_root(env);
  if (!root) return std::nullopt;
  const char s = rules.separator;
  return Folders{*root, *root + s + "data" + s, *root + s + "www" + s, false};
}

}  // namespace trellivo
