#pragma once
// The dialer port: one connection to the server, whose bidirectional streams the link opens.
// The QUIC adapter is the product's; tests pass doubles, and a build without a transport gets
// an adapter whose dial always fails.
#include <chrono>
#include <memory>
#include <string_view>

#include "framing/byte_stream.h"

namespace trellivo::link {

using Deadline = std::chrono::steady_clock::time_point;

class Server_connection {
 public:
  virtual ~Server_connection() = default;
  // Client-initiated bidirectional streams in the order of the calls; waits while the server
  // allows no more, at most until the deadline.
  virtual framing::Stream_result<std::shared_ptr<framing::Byte_stream>> open_stream(Deadline deadline) = 0;
  // Tells the server the connection is over; reads and writes blocked on its streams fail.
  virtual void close() = 0;
};

class Dialer {
 public:
  virtual ~Dialer() = default;
  // Dials "host:port" with the application protocol "trvx"; dial and handshake end by the deadline.
  virtual framing::Stream_result<std::unique_ptr<Server_connection>> dial(std::string_view address, Deadline deadline) = 0;
};

// The product's dialer: QUIC where the build has a transport, otherwise one that always fails.
std::unique_ptr<Dialer> make_server_dialer();

}  // namespace trellivo::link
