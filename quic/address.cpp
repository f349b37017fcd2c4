#include "quic/address.h"

#include <algorithm>
#include <cstring>

namespace trellivo::quic {
namespace {

// Ports and addresses sit in network byte order on every platform.
std::uint16_t big_endian_16(const void* at) {
  const auto* b = static_cast<const std::uint8_t*>(at);
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

}  // namespace

std::uint16_t Socket_address::port() const {
  if (family() == NGTCP2_AF_INET6) {
    return big_endian_16(&reinterpret_cast<const ngtcp2_sockaddr_in6*>(&storage)->sin6_port);
  }
  return big_endian_16(&reinterpret_cast<const ngtcp2_sockaddr_in*>(&storage)->sin_port);
}

bool Socket_address::is_loopback() const {
  if (family() == NGTCP2_AF_INET6) {
    static constexpr std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(&reinterpret_cast<const ngtcp2_sockaddr_in6*>(&storage)->sin6_addr, loopback, 16) == 0;
  }
  return *reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const ngtcp2_sockaddr_in*>(&storage)->sin_addr) ==
         127;
}

Result<Host_port> split_host_port(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address " + std::string(address));
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return fail("missing host in address " + std::string(address));
  if (port.empty()) return fail("missing port in address " + std::string(address));
  return Host_port{std::string(host), std::string(port)};
}

bool is_ip_literal(const std::string& host) { return ip_literal_bytes(host).has_value(); }

Result<Socket_address> resolve_udp(const Host_port& where) {
  auto found = lookup_udp(where);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return fail("cannot resolve " + where.host + ":" + where.port + ": no address");
  // IPv4 first, as a name like "localhost" often has both and servers often listen on one.
  auto v4 = std::find_if(found->begin(), found->end(), [](const Socket_address& a) { return a.family() == NGTCP2_AF_INET; });
  return v4 != found->end() ? *v4 : found->front();
}

}  // namespace trellivo::quic
