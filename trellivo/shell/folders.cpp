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

std::string missing_installation_text(const Folders& folders) {
  if (folders.test_mode) {
    return "No Trellivo installation: the data folder " + folders.data_path +
           " is missing. In test mode (TRV_server set) the installation (bin, data, www) is the parent of "
           "the working directory: start trellivo from a folder beside them.";
  }
  return "No Trellivo installation in " + folders.global_path + ": its data folder " + folders.data_path +
         " is missing. Install Trellivo first: on Windows with its installer, on Linux with scripts/install "
         "from the source tree.";
}

}  // namespace trellivo
