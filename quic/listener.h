#pragma once
// The server side: one UDP socket and one I/O thread for every connection it accepts. Connections
// are used in the blocking form (accept_stream) or in the callback form (Connection::set_events).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quic/connection.h"
#include "quic/error.h"

namespace trellivo::quic {

struct Listen_options {
  std::string certificate_file;  // PEM chain
  std::string key_file;          // PEM private key
  std::string alpn = "trvx";     // a ClientHello without it is rejected
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(100);
  std::uint64_t streams_per_connection = 8;  // bidirectional, refilled as streams close
  // Several processes may bind the same address (SO_REUSEPORT, Linux): the kernel spreads
  // clients over them by their address and port, and keeps each client's datagrams on one.
  bool share_port = false;
};

class Listener {
 public:
  static Result<std::unique_ptr<Listener>> listen(std::string_view address, const Listen_options& options);
  ~Listener();

  // The next connection whose handshake completed.
  Result<std::unique_ptr<Connection>> accept(Clock::time_point deadline);
  std::uint16_t port() const;
  // Connections the I/O thread holds, from the first datagram to their end.
  std::size_t connection_count() const;
  // Ends every connection without a word to the peers and stops the I/O thread.
  void stop();

  class Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace trellivo::quic
