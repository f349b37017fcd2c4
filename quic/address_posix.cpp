#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "quic/address.h"

namespace trellivo::quic {

Result<void> start_socket_library() { return {}; }

std::optional<std::vector<std::uint8_t>> ip_literal_bytes(const std::string& host) {
  std::uint8_t buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return std::vector<std::uint8_t>(buf, buf + 4);
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) return std::vector<std::uint8_t>(buf, buf + 16);
  return std::nullopt;
}

Result<std::vector<Socket_address>> lookup_udp(const Host_port& where) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found); rc != 0) {
    return fail("cannot resolve " + where.host + ":" + where.port + ": " + gai_strerror(rc));
  }
  std::vector<Socket_address> out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(Socket_address::storage)) continue;
    Socket_address s;
    std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
    s.length = a->ai_addrlen;
    out.push_back(s);
  }
  freeaddrinfo(found);
  return out;
}

}  // namespace trellivo::quic
