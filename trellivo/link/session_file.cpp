#include "trellivo/link/session_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trellivo/tracking/private_file.h"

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

std::expected<void, Error> write_session_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::string next = path + ".new";
  std::FILE* file = open_private_truncate(next);
  if (!file) return std::unexpected(Error("open " + next + ": " + std::strerror(errno)));
  std::expected<void, Error> written;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    written = std::unexpected(Error("write " + next + ": " + std::strerror(errno)));
  } else {
    written = flush_to_disk(file);
  }
  if (std::fclose(file) != 0 && written) written = std::unexpected(Error("close " + next + ": " + std::strerror(errno)));
  if (written) written = replace_file(next, path);
  if (!written) std::remove(next.c_str());
  return written;
}

}  // namespace trellivo::link
