#pragma once
// A private CA, a server certificate for localhost and 127.0.0.1, and a listener on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quic/certificates.h"
#include "quic/dial.h"
#include "quic/listener.h"

namespace trellivo::quic::testing {

inline Clock::time_point in(std::chrono::milliseconds d) { return Clock::now() + d; }

class Loopback_pki {
 public:
  Loopback_pki() {
    char pattern[] = "/tmp/trellivo-quic-XXXXXX";
    dir_ = mkdtemp(pattern);
    ca = {dir_ + "/ca.pem", dir_ + "/ca-key.pem"};
    server = {dir_ + "/server.pem", dir_ + "/server-key.pem"};
    EXPECT_TRUE(create_ca(ca, "Trellivo test CA"));
    EXPECT_TRUE(issue_server_certificate(ca, {"localhost", "127.0.0.1"}, server));
  }
  ~Loopback_pki() { std::filesystem::remove_all(dir_); }

  Key_pair_files issue(const std::vector<std::string>& names, const std::string& stem) {
    Key_pair_files out{dir_ + "/" + stem + ".pem", dir_ + "/" + stem + "-key.pem"};
    EXPECT_TRUE(issue_server_certificate(ca, names, out));
    return out;
  }

  Listen_options listen_options(const Key_pair_files& pair) const {
    Listen_options o;
    o.certificate_file = pair.certificate;
    o.key_file = pair.key;
    return o;
  }

  Dial_options dial_options() const {
    Dial_options o;
    o.extra_ca_file = ca.certificate;
    return o;
  }

  const std::string& dir() const { return dir_; }
  Key_pair_files ca;
  Key_pair_files server;

 private:
  std::string dir_;
};

}  // namespace trellivo::quic::testing
