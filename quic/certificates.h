#pragma once
// A private CA and server certificates signed by it, for servers run without a public certificate
// and for tests. Files are PEM.
#include <string>
#include <vector>

#include "quic/error.h"

namespace trellivo::quic {

struct Key_pair_files {
  std::string certificate;
  std::string key;
};

// Creates a self-signed CA certificate and its key.
Result<void> create_ca(const Key_pair_files& out, const std::string& common_name);

// Issues a server certificate for `names` (DNS names and IP literals) signed by `ca`.
Result<void> issue_server_certificate(const Key_pair_files& ca, const std::vector<std::string>& names,
                                      const Key_pair_files& out);

}  // namespace trellivo::quic
