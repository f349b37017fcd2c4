/*
 * Keeps the monitored applications list in one file in the data folder. It replaces the file by
 * writing a .new copy, syncing it, renaming it over the file and syncing the folder. load drops
 * any leftover .new copy, reads and unmarshals the file, and moves a damaged file aside under a
 * free name. save skips the write when the bytes equal the last ones loaded or saved, which kept_
 * holds, and one mutex orders load and save.
 */
#include "trellivo/tracking/monitored_apps_file.h"

#include <algorithm>
#include <span>

#include "trellivo/tracking/set_aside_name.h"

namespace trellivo {

std::string monitored_apps_file_name(const std::string& data_path, const std::string& test_server) {
  // With a test server the name carries it, e.g. monitored_apps_X.bin for a server X, so test data
  // stays apart.
  if (test_server.empty()) return data_path + "monitored_apps.bin";
  return data_path + "monitored_apps_" + test_server + ".bin";
}

Monitored_apps_file::Monitored_apps_file(Monitored_apps_file_ports ports) : ports_(std::move(ports)) {}

std::optional<TRVX::Apps_list> Monitored_apps_file::load() {
  std::lock_guard lock(mutex_);
  // A copy left by a process that ended mid-write: the file it was for is whole.
  (void)ports_.files.remove(ports_.path + ".new");
  auto content = ports_.files.read(ports_.path);
  if (!content) {
    ports_.log.Info("No monitored applications list kept yet: ", content.error().error);
    return std::nullopt;
  }
  TRVX::Apps_list list;
  const auto used = list.Unmarshal(*content);
  // Unmarshal reports the bytes it used; fewer than the file holds counts as damage, e.g. a
  // 120-byte file whose list ends at byte 100.
  if (!used || *used != content->size()) {
    set_aside(used ? "bytes after the list" : used.error().message());
    return std::nullopt;
  }
  // Remembered so that saving the same list again writes nothing.
  kept_ = std::move(*content);
  ports_.log.Debug("Monitored applications list loaded: ", static_cast<std::int64_t>(list.Apps_info.size()),
                   " entries");
  return list;
}

void Monitored_apps_file::set_aside(const std::string& damage) {
  const std::string base = set_aside_name(ports_.path, ports_.now());
  const auto names = ports_.files.list(ports_.data_path);
  std::string aside = base;
  // Tries base, then base-2 up to base-100, comparing the part after the data folder's path with
  // the listed names; if listing fails, base is used as it is.
  for (int n = 2; names && n <= 100 && std::ranges::find(*names, aside.substr(ports_.data_path.size())) != names->end();
       ++n) {
    aside = base + "-" + std::to_string(n);
  }
  auto moved = ports_.files.replace(ports_.path, aside);
  // The folder sync makes the rename itself durable.
  if (moved) moved = ports_.files.sync_folder(ports_.data_path);
  if (moved) {
    ports_.log.Error("Failed to unmarshal monitored applications list, error: ", damage, " of ", ports_.path,
                     ", set aside as ", aside);
  } else {
    ports_.log.Error("Failed to unmarshal monitored applications list, error: ", damage, " of ", ports_.path,
                     "; not set aside: ", moved.error());
  }
}

void Monitored_apps_file::save(const TRVX::Apps_list& list) {
  const auto bytes = list.MarshalBinary();
  if (!bytes) {
    ports_.log.Error("Issue marshalling monitored applications list", bytes.error());
    return;
  }
  std::lock_guard lock(mutex_);
  // Equal bytes mean the file already holds this list.
  if (*bytes == kept_) return;
  Durable_files& files = ports_.files;
  const std::string next = ports_.path + ".new";
  (void)files.remove(next);
  auto file = files.create_new(next);
  std::expected<void, Error> written =
      !file ? std::unexpected(file.error())
            : (!*file ? std::unexpected(Error("create " + next + ": the name is taken")) : (*file)->write(*bytes));
  if (written) written = (*file)->sync();
  // The file is closed before the rename.
  if (file) file->reset();
  // Each step runs only if every one before it succeeded.
  if (written) written = files.replace(next, ports_.path);
  if (written) written = files.sync_folder(ports_.data_path);
  if (!written) {
    (void)files.remove(next);
    ports_.log.Error("Issue writing monitored applications list: ", ports_.path, ", error: ", written.error());
    return;
  }
  kept_ = *bytes;
}

}  // namespace trellivo
