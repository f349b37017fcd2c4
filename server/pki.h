#pragma once
// The reference server's certificate: from given files, or from a private CA it creates on first
// run in its data folder (clients trust it through TRELLIVO_EXTRA_CA_FILE).
#include <string>
#include <vector>

#include "quic/certificates.h"
#include "quic/error.h"

namespace trellivo::server {

using quic::Result;

struct Server_pki {
  std::string ca_certificate;  // empty when the files were given
  quic::Key_pair_files server;
};

Result<Server_pki> ensure_pki(const std::string& data_dir, const std::vector<std::string>& names);

}  // namespace trellivo::server
