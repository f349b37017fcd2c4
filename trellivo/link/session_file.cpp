#include "trellivo/link/session_file.h"

#include "trellivo/tracking/durable_files.h"

namespace trellivo::link {

std::string session_file_name(const std::string& data_path, const Env& env) {
  const std::string server = env("TRV_server");
  if (server.empty()) return data_path + "session.bin";
  return data_path + "session_" + server + ".bin";
}

std::string server_address(const Env& env) {
  const std::string server = env("TRV_server");
  if (server.empty()) return std::string(default_server_host) + ":443";
  return server + ":" + env("TRV_port");
}

std::expected<void, Error> write_session_file(Durable_files& files, const std::string& path,
                                              std::span<const std::uint8_t> bytes) {
  const std::string next = path + ".new";
  // A copy left by a process that ended mid-write is of no use: the file it was for is whole.
  (void)files.remove(next);
  auto file = files.create_new(next);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::unexpected(Error("create " + next + ": the name is taken"));
  std::expected<void, Error> written = (*file)->write(bytes);
  if (written) written = (*file)->sync();
  file->reset();
  if (written) written = files.replace(next, path);
  if (!written) {
    (void)files.remove(next);
    return written;
  }
  const auto slash = path.find_last_of("/\\");
  return files.sync_folder(slash == std::string::npos ? std::string(".") : path.substr(0, slash));
}

}  // namespace trellivo::link
