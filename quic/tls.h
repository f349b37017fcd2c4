#pragma once
// TLS 1.3 sessions for QUIC through GnuTLS: the client verifies the server like a browser does
// (system trust store plus an optional extra CA file); the server insists on one ALPN.
#include <gnutls/gnutls.h>

#include <string>

#include "quic/error.h"

namespace trellivo::quic {

// GnuTLS initialised once per process; every entry point here calls it first. A static link (the
// Windows build) cannot count on the library's own constructor having run.
Result<void> start_tls_library();

// Names a CA file trusted in addition to the system store (tests and private servers).
inline constexpr const char* extra_ca_variable = "TRELLIVO_EXTRA_CA_FILE";
std::string extra_ca_file_from_environment();

// Starts loading the client's trust (system store plus `extra_ca_file`) on a thread of its own,
// so that a program's first dial finds it ready: on Windows the system store takes a few hundred
// milliseconds. A dial that comes first waits for the load instead of repeating it.
void preload_client_trust(const std::string& extra_ca_file);

// A client session offering only `alpn`, verifying the chain and `host`; SNI only for names.
Result<gnutls_session_t> new_client_session(const std::string& host, const std::string& alpn,
                                            const std::string& extra_ca_file);

// Server credentials loaded once per listener.
class Server_credentials {
 public:
  static Result<Server_credentials> load(const std::string& cert_file, const std::string& key_file);
  Server_credentials(Server_credentials&& other) noexcept : cred_(other.cred_) { other.cred_ = nullptr; }
  Server_credentials& operator=(Server_credentials&&) = delete;
  ~Server_credentials();
  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  explicit Server_credentials(gnutls_certificate_credentials_t cred) : cred_(cred) {}
  gnutls_certificate_credentials_t cred_;
};

// A server session that rejects a ClientHello not offering `alpn` ("trvx").
Result<gnutls_session_t> new_server_session(const Server_credentials& credentials,
                                            const std::string& alpn);

std::string selected_alpn(gnutls_session_t session);

// Why a handshake failed locally, in GnuTLS's words.
std::string explain_handshake_failure(gnutls_session_t session, int tls_error, int alert);

}  // namespace trellivo::quic
