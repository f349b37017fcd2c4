#include "server/pki.h"

#include <filesystem>

namespace trellivo::server {

Result<Server_pki> ensure_pki(const std::string& data_dir, const std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  const quic::Key_pair_files ca{data_dir + "/ca.pem", data_dir + "/ca-key.pem"};
  const quic::Key_pair_files server{data_dir + "/server.pem", data_dir + "/server-key.pem"};
  if (!fs::exists(ca.certificate) || !fs::exists(ca.key)) {
    if (auto r = quic::create_ca(ca, "Trellivo reference server CA"); !r) return std::unexpected(r.error());
    fs::remove(server.certificate);
  }
  // A certificate is issued anew on each start, so it always names the hosts asked for.
  if (auto r = quic::issue_server_certificate(ca, names, server); !r) return std::unexpected(r.error());
  std::error_code ignored;
  fs::permissions(ca.key, fs::perms::owner_read | fs::perms::owner_write, ignored);
  fs::permissions(server.key, fs::perms::owner_read | fs::perms::owner_write, ignored);
  return Server_pki{ca.certificate, server};
}

}  // namespace trellivo::server
