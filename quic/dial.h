#pragma once
// The client side: one UDP socket, one I/O thread and one QUIC connection per dial.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quic/connection.h"
#include "quic/error.h"

namespace trellivo::quic {

struct Dial_options {
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(100);
  std::chrono::nanoseconds keep_alive = std::chrono::seconds(60);  // 0: none
  // Trusted in addition to the system store; verification itself cannot be turned off.
  std::string extra_ca_file;
  // First RTT estimate before any sample; unset: 10 ms towards loopback, ngtcp2's default elsewhere.
  std::optional<std::chrono::nanoseconds> initial_rtt;
  static Dial_options product_defaults();  // extra CA file from TRELLIVO_EXTRA_CA_FILE
};

// Dials `address` ("host:port"), offering only `alpn`; the whole dial and handshake must end by
// `deadline`. The server's certificate must chain to a trusted root and name the host.
Result<std::unique_ptr<Connection>> dial(std::string_view address, std::string_view alpn,
                                         Clock::time_point deadline,
                                         const Dial_options& options = Dial_options::product_defaults());

}  // namespace trellivo::quic
