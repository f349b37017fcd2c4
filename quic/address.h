#pragma once
// "host:port" addresses: the host part names the certificate to expect, the whole resolves to UDP.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "quic/error.h"

namespace trellivo::quic {

struct Host_port {
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
};

struct Socket_address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  std::uint16_t port() const;
  bool is_loopback() const;
};

Result<Host_port> split_host_port(std::string_view address);
bool is_ip_literal(const std::string& host);
Result<Socket_address> resolve_udp(const Host_port& where);

}  // namespace trellivo::quic
