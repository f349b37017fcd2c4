#include "quic/certificates.h"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "quic/address.h"
#include "quic/tls.h"

namespace trellivo::quic {
namespace {

struct Crt {
  gnutls_x509_crt_t h = nullptr;
  Crt() { gnutls_x509_crt_init(&h); }
  ~Crt() { gnutls_x509_crt_deinit(h); }
};
struct Key {
  gnutls_x509_privkey_t h = nullptr;
  Key() { gnutls_x509_privkey_init(&h); }
  ~Key() { gnutls_x509_privkey_deinit(h); }
};

std::unexpected<Error> tls_failure(const std::string& what, int rc) {
  return fail(what + ": " + gnutls_strerror(rc));
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Result<void> write_file(const std::string& path, const gnutls_datum_t& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data), data.size);
  if (!out) return fail("cannot write " + path);
  return {};
}

Result<void> generate_key(Key& key) {
  if (int rc = gnutls_x509_privkey_generate(key.h, GNUTLS_PK_ECDSA,
                                            GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
      rc < 0) {
    return tls_failure("cannot generate a key", rc);
  }
  return {};
}

Result<void> fill_common(Crt& crt, Key& key, const std::string& common_name) {
  unsigned char serial[16];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  serial[0] &= 0x7F;
  const std::time_t now = std::time(nullptr);
  const std::string dn = "CN=" + common_name;
  const char* err = nullptr;
  int rc = gnutls_x509_crt_set_version(crt.h, 3);
  if (rc >= 0) rc = gnutls_x509_crt_set_serial(crt.h, serial, sizeof serial);
  if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(crt.h, now - 3600);
  if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(crt.h, now + 10L * 365 * 24 * 3600);
  if (rc >= 0) rc = gnutls_x509_crt_set_dn(crt.h, dn.c_str(), &err);
  if (rc >= 0) rc = gnutls_x509_crt_set_key(crt.h, key.h);
  unsigned char id[64];
  std::size_t id_size = sizeof id;
  if (rc >= 0) rc = gnutls_x509_crt_get_key_id(crt.h, 0, id, &id_size);
  if (rc >= 0) rc = gnutls_x509_crt_set_subject_key_id(crt.h, id, id_size);
  if (rc < 0) return tls_failure("cannot fill the certificate", rc);
  return {};
}

Result<void> export_pair(Crt& crt, Key& key, const Key_pair_files& out) {
  gnutls_datum_t pem{};
  if (int rc = gnutls_x509_crt_export2(crt.h, GNUTLS_X509_FMT_PEM, &pem); rc < 0) {
    return tls_failure("cannot export the certificate", rc);
  }
  auto written = write_file(out.certificate, pem);
  gnutls_free(pem.data);
  if (!written) return written;
  if (int rc = gnutls_x509_privkey_export2(key.h, GNUTLS_X509_FMT_PEM, &pem); rc < 0) {
    return tls_failure("cannot export the key", rc);
  }
  written = write_file(out.key, pem);
  gnutls_free(pem.data);
  return written;
}

}  // namespace

Result<void> create_ca(const Key_pair_files& out, const std::string& common_name) {
  if (auto ready = start_tls_library(); !ready) return ready;
  Crt crt;
  Key key;
  if (auto r = generate_key(key); !r) return r;
  if (auto r = fill_common(crt, key, common_name); !r) return r;
  int rc = gnutls_x509_crt_set_basic_constraints(crt.h, 1, -1);
  if (rc >= 0) rc = gnutls_x509_crt_set_key_usage(crt.h, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN);
  if (rc >= 0) rc = gnutls_x509_crt_sign2(crt.h, crt.h, key.h, GNUTLS_DIG_SHA256, 0);
  if (rc < 0) return tls_failure("cannot sign the CA certificate", rc);
  return export_pair(crt, key, out);
}

Result<void> issue_server_certificate(const Key_pair_files& ca, const std::vector<std::string>& names,
                                      const Key_pair_files& out) {
  if (auto ready = start_tls_library(); !ready) return ready;
  auto ca_pem = read_file(ca.certificate);
  if (!ca_pem) return std::unexpected(ca_pem.error());
  auto ca_key_pem = read_file(ca.key);
  if (!ca_key_pem) return std::unexpected(ca_key_pem.error());
  Crt ca_crt;
  Key ca_key;
  gnutls_datum_t d{reinterpret_cast<unsigned char*>(ca_pem->data()), static_cast<unsigned>(ca_pem->size())};
  if (int rc = gnutls_x509_crt_import(ca_crt.h, &d, GNUTLS_X509_FMT_PEM); rc < 0) {
    return tls_failure("cannot read the CA certificate " + ca.certificate, rc);
  }
  d = {reinterpret_cast<unsigned char*>(ca_key_pem->data()), static_cast<unsigned>(ca_key_pem->size())};
  if (int rc = gnutls_x509_privkey_import(ca_key.h, &d, GNUTLS_X509_FMT_PEM); rc < 0) {
    return tls_failure("cannot read the CA key " + ca.key, rc);
  }

  Crt crt;
  Key key;
  if (auto r = generate_key(key); !r) return r;
  if (auto r = fill_common(crt, key, names.empty() ? "server" : names.front()); !r) return r;
  int rc = gnutls_x509_crt_set_basic_constraints(crt.h, 0, -1);
  if (rc >= 0) rc = gnutls_x509_crt_set_key_usage(crt.h, GNUTLS_KEY_DIGITAL_SIGNATURE);
  if (rc >= 0) rc = gnutls_x509_crt_set_key_purpose_oid(crt.h, GNUTLS_KP_TLS_WWW_SERVER, 0);
  for (const auto& name : names) {
    if (rc < 0) break;
    if (const auto ip = ip_literal_bytes(name)) {
      rc = gnutls_x509_crt_set_subject_alt_name(crt.h, GNUTLS_SAN_IPADDRESS, ip->data(),
                                                static_cast<unsigned>(ip->size()), GNUTLS_FSAN_APPEND);
    } else {
      rc = gnutls_x509_crt_set_subject_alt_name(crt.h, GNUTLS_SAN_DNSNAME, name.data(),
                                                static_cast<unsigned>(name.size()), GNUTLS_FSAN_APPEND);
    }
  }
  unsigned char id[64];
  std::size_t id_size = sizeof id;
  if (rc >= 0) rc = gnutls_x509_crt_get_subject_key_id(ca_crt.h, id, &id_size, nullptr);
  if (rc >= 0) rc = gnutls_x509_crt_set_authority_key_id(crt.h, id, id_size);
  if (rc >= 0) rc = gnutls_x509_crt_sign2(crt.h, ca_crt.h, ca_key.h, GNUTLS_DIG_SHA256, 0);
  if (rc < 0) return tls_failure("cannot issue the server certificate", rc);
  return export_pair(crt, key, out);
}

}  // namespace trellivo::quic
