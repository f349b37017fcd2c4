#pragma once
// Where the installation's folders are: under the per-user application-data folder in normal
// mode, or beside the working directory in test mode ("TRV_server" set).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace trellivo {

using Env = std::function<std::string(std::string_view name)>;  // "" when unset

struct Folders {
  std::string global_path;
  std::string data_path;  // with a trailing separator
  std::string www_path;   // with a trailing separator
  bool test_mode = false;
};

// How a platform names its per-user application-data root.
struct Folder_rules {
  std::function<std::optional<std::string>(const Env&)> user_root;  // nullopt: no such folder
  char separator;
};

Folder_rules windows_folder_rules();
Folder_rules linux_folder_rules();
Folder_rules native_folder_rules();  // defined by the platform's adapter

bool is_test_mode(const Env& env);

// What a program started before any installation says: where it looked, and how to install.
std::string missing_installation_text(const Folders& folders);

// nullopt when normal mode finds no application-data folder.
std::optional<Folders> resolve_folders(const Env& env, const Folder_rules& rules);

}  // namespace trellivo
