#include "install/install_tree.h"

#include <array>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace trellivo::install {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 4> shipped_parts = {"bin", "data", "www", "TRV.png"};

std::string shown(const fs::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

Error failure(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Error(what + " " + shown(path) + ": " + ec.message());
}

// The package must not be the installation itself: removing its files would empty it.
std::expected<void, Error> check_places(const fs::path& package, const fs::path& root) {
  if (root.empty() || !root.is_absolute()) return std::unexpected(Error("not an absolute folder: " + shown(root)));
  std::error_code ec;
  if (fs::equivalent(package, root, ec))
    return std::unexpected(Error("the package is the installation itself: " + shown(root)));
  return {};
}

// The package's files and folders, relative to its folder; folders before what they hold.
std::expected<std::vector<fs::directory_entry>, Error> package_entries(const fs::path& package) {
  std::vector<fs::directory_entry> entries;
  for (const char* part : shipped_parts) {
    const fs::path top = package / part;
    std::error_code ec;
    const fs::directory_entry entry(top, ec);
    if (ec || !entry.exists()) return std::unexpected(Error("the package has no " + shown(top)));
    entries.push_back(entry);
    if (!entry.is_directory()) continue;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return std::unexpected(failure("Could not list", top, ec));
  }
  return entries;
}

std::expected<void, Error> remove_if_empty(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || !fs::is_empty(folder, ec)) return {};
  if (!fs::remove(folder, ec) && ec) return std::unexpected(failure("Could not remove", folder, ec));
  return {};
}

// A copy beside the target renamed over it: an earlier copy stays whole until the new one is.
// (Also, mingw's copy_file cannot overwrite: it takes any two files for the same one.)
std::expected<void, Error> replace_file(const fs::path& from, const fs::path& target) {
  fs::path next = target;
  next += ".new";
  std::error_code ec;
  fs::remove(next, ec);
  if (!fs::copy_file(from, next, ec) || ec) return std::unexpected(failure("Could not copy to", next, ec));
  fs::rename(next, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(next, ignored);
    return std::unexpected(failure("Could not replace", target, ec));
  }
  return {};
}

}  // namespace

std::expected<void, Error> copy_package(const fs::path& package, const fs::path& root) {
  if (auto ok = check_places(package, root); !ok) return ok;
  const auto entries = package_entries(package);
  if (!entries) return std::unexpected(entries.error());
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(failure("Could not create", root, ec));
  for (const auto& entry : *entries) {
    const fs::path target = root / entry.path().lexically_relative(package);
    if (entry.is_directory()) {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(failure("Could not create", target, ec));
    } else if (auto copied = replace_file(entry.path(), target); !copied) {
      return copied;
    }
  }
  return {};
}

std::expected<void, Error> remove_package(const fs::path& package, const fs::path& root, bool purge) {
  if (auto ok = check_places(package, root); !ok) return ok;
  const auto entries = package_entries(package);
  if (!entries) return std::unexpected(entries.error());
  std::error_code ec;
  for (const auto& entry : *entries) {
    if (entry.is_directory()) continue;
    const fs::path target = root / entry.path().lexically_relative(package);
    // A folder where the package has a file is not the package's.
    if (fs::is_directory(fs::symlink_status(target, ec))) continue;
    if (!fs::remove(target, ec) && ec) return std::unexpected(failure("Could not remove", target, ec));
  }
  if (purge) {
    const fs::path data = root / "data";
    if (fs::remove_all(data, ec) == static_cast<std::uintmax_t>(-1) || ec)
      return std::unexpected(failure("Could not remove", data, ec));
  }
  // Deepest first, so that a folder emptied by its sub-folders' removal goes too.
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    if (!it->is_directory()) continue;
    if (auto ok = remove_if_empty(root / it->path().lexically_relative(package)); !ok) return ok;
  }
  if (auto ok = remove_if_empty(root); !ok) return ok;
  return remove_if_empty(root.parent_path());
}

}  // namespace trellivo::install
