#include "quic/tls.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "quic/address.h"

namespace trellivo::quic {
namespace {

// TLS 1.3 only, with the ciphers QUIC packet protection supports.
constexpr const char* priority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Loading the system store takes about 20 ms on Linux and up to a quarter of a second on Windows
// (CryptoAPI's ROOT and CA stores): once per process and extra CA file, at the first dial.
Result<gnutls_certificate_credentials_t> client_credentials(const std::string& extra_ca_file) {
  if (auto ready = start_tls_library(); !ready) return std::unexpected(ready.error());
  // Kept for the whole process (never destroyed, so no connection outlives its credentials).
  static std::mutex mutex;
  static auto& loaded = *new std::map<std::string, gnutls_certificate_credentials_t>;
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(extra_ca_file); it != loaded.end()) return it->second;
  gnutls_certificate_credentials_t cred = nullptr;
  if (int rc = gnutls_certificate_allocate_credentials(&cred); rc < 0) {
    return fail(std::string("cannot allocate TLS credentials: ") + gnutls_strerror(rc));
  }
  if (int rc = gnutls_certificate_set_x509_system_trust(cred); rc < 0) {
    gnutls_certificate_free_credentials(cred);
    return fail(std::string("cannot load the system trust store: ") + gnutls_strerror(rc));
  }
  if (!extra_ca_file.empty()) {
    int rc = gnutls_certificate_set_x509_trust_file(cred, extra_ca_file.c_str(), GNUTLS_X509_FMT_PEM);
    if (rc <= 0) {
      gnutls_certificate_free_credentials(cred);
      return fail("cannot load CA file " + extra_ca_file + ": " +
                  (rc < 0 ? gnutls_strerror(rc) : "no certificate in it"));
    }
  }
  loaded.emplace(extra_ca_file, cred);
  return cred;
}

int require_alpn(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  // GnuTLS leaves a ClientHello without a matching ALPN alone; this protocol needs one.
  gnutls_datum_t chosen{};
  if (gnutls_alpn_get_selected_protocol(session, &chosen) != 0) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  return 0;
}

}  // namespace

Result<void> start_tls_library() {
  // Never deinitialised: credentials and sessions may live until the process ends.
  static const int initialised = gnutls_global_init();
  if (initialised < 0) return fail(std::string("cannot initialise GnuTLS: ") + gnutls_strerror(initialised));
  return {};
}

std::string extra_ca_file_from_environment() {
  const char* value = std::getenv(extra_ca_variable);
  return value ? value : "";
}

void preload_client_trust(const std::string& extra_ca_file) {
  // A failure here is reported again by the dial that needs the trust.
  std::thread([extra_ca_file] { (void)client_credentials(extra_ca_file); }).detach();
}

Result<gnutls_session_t> new_client_session(const std::string& host, const std::string& alpn,
                                            const std::string& extra_ca_file) {
  auto cred = client_credentials(extra_ca_file);
  if (!cred) return std::unexpected(cred.error());
  gnutls_session_t session = nullptr;
  if (int rc = gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA); rc < 0) {
    return fail(std::string("cannot start a TLS session: ") + gnutls_strerror(rc));
  }
  auto give_up = [&](const char* what, int rc) {
    gnutls_deinit(session);
    return fail(std::string(what) + gnutls_strerror(rc));
  };
  if (int rc = gnutls_priority_set_direct(session, priority, nullptr); rc < 0) {
    return give_up("cannot set TLS priorities: ", rc);
  }
  if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) {
    gnutls_deinit(session);
    return fail("cannot prepare the TLS session for QUIC");
  }
  if (int rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, *cred); rc < 0) {
    return give_up("cannot set TLS credentials: ", rc);
  }
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                       static_cast<unsigned>(alpn.size())};
  // An empty name offers no ALPN at all (only tests do that, to see a server refuse it).
  if (!alpn.empty()) {
    if (int rc = gnutls_alpn_set_protocols(session, &proto, 1, GNUTLS_ALPN_MANDATORY); rc < 0) {
      return give_up("cannot set ALPN: ", rc);
    }
  }
  if (!is_ip_literal(host)) {
    gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size());
  }
  gnutls_session_set_verify_cert(session, host.c_str(), 0);
  return session;
}

Result<Server_credentials> Server_credentials::load(const std::string& cert_file,
                                                    const std::string& key_file) {
  if (auto ready = start_tls_library(); !ready) return std::unexpected(ready.error());
  gnutls_certificate_credentials_t cred = nullptr;
  if (int rc = gnutls_certificate_allocate_credentials(&cred); rc < 0) {
    return fail(std::string("cannot allocate TLS credentials: ") + gnutls_strerror(rc));
  }
  int rc = gnutls_certificate_set_x509_key_file(cred, cert_file.c_str(), key_file.c_str(),
                                                GNUTLS_X509_FMT_PEM);
  if (rc < 0) {
    gnutls_certificate_free_credentials(cred);
    return fail("cannot load certificate " + cert_file + " with key " + key_file + ": " +
                gnutls_strerror(rc));
  }
  return Server_credentials(cred);
}

Server_credentials::~Server_credentials() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

Result<gnutls_session_t> new_server_session(const Server_credentials& credentials,
                                            const std::string& alpn) {
  gnutls_session_t session = nullptr;
  if (int rc = gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA); rc < 0) {
    return fail(std::string("cannot start a TLS session: ") + gnutls_strerror(rc));
  }
  if (gnutls_priority_set_direct(session, priority, nullptr) < 0 ||
      ngtcp2_crypto_gnutls_configure_server_session(session) != 0 ||
      gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials.get()) < 0) {
    gnutls_deinit(session);
    return fail("cannot prepare the server TLS session");
  }
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                       static_cast<unsigned>(alpn.size())};
  gnutls_alpn_set_protocols(session, &proto, 1, GNUTLS_ALPN_MANDATORY);
  gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                     require_alpn);
  return session;
}

std::string selected_alpn(gnutls_session_t session) {
  gnutls_datum_t chosen{};
  if (gnutls_alpn_get_selected_protocol(session, &chosen) != 0) return "";
  return std::string(reinterpret_cast<const char*>(chosen.data), chosen.size);
}

std::string explain_handshake_failure(gnutls_session_t session, int tls_error, int alert) {
  const unsigned status = gnutls_session_get_verify_cert_status(session);
  if (status != 0) {
    gnutls_datum_t text{};
    std::string out = "certificate verification failed";
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
      out += ": ";
      out.append(reinterpret_cast<const char*>(text.data), text.size);
      gnutls_free(text.data);
    }
    return out;
  }
  if (tls_error != 0) return std::string("TLS handshake failed: ") + gnutls_strerror(tls_error);
  if (alert != 0) {
    const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
    return std::string("TLS handshake failed: ") + (name ? name : "alert " + std::to_string(alert));
  }
  return "TLS handshake failed";
}

}  // namespace trellivo::quic
