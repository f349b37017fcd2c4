#pragma once
// "host:port" addresses: the host part names the certificate to expect, the whole resolves to UDP.
// <ngtcp2/ngtcp2.h> brings the platform's socket address types (Winsock 2 on Windows).
#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quic/error.h"

namespace trellivo::quic {

struct Host_port {
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
};

struct Socket_address {
  ngtcp2_sockaddr_storage storage{};
  ngtcp2_socklen length = 0;
  const ngtcp2_sockaddr* get() const { return reinterpret_cast<const ngtcp2_sockaddr*>(&storage); }
  ngtcp2_sockaddr* get() { return reinterpret_cast<ngtcp2_sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
  std::uint16_t port() const;
  bool is_loopback() const;
};

Result<Host_port> split_host_port(std::string_view address);
bool is_ip_literal(const std::string& host);
Result<Socket_address> resolve_udp(const Host_port& where);

// Platform adapters (address_posix.cpp, address_win.cpp).
// The socket library, started once before the first socket or name lookup (Winsock needs it).
Result<void> start_socket_library();
// The 4 or 16 bytes of an IPv4 or IPv6 literal; nothing for a name.
std::optional<std::vector<std::uint8_t>> ip_literal_bytes(const std::string& host);
// Every UDP address of `where`, in the resolver's order.
Result<std::vector<Socket_address>> lookup_udp(const Host_port& where);

}  // namespace trellivo::quic
