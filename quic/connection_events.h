#pragma once
// The callback form of a connection's streams, for a server that holds many connections with a
// few threads: the transport's I/O thread tells a handler what changed, and the handler reads
// and writes without waiting (Connection::take, Connection::send).
#include <cstddef>
#include <cstdint>
#include <optional>

#include "quic/error.h"

namespace trellivo::quic {

class Connection_events {
 public:
  virtual ~Connection_events() = default;
  // New bytes, the end or a failure on a stream (also its first appearance). Called on the I/O
  // thread: a handler hands slow work to other threads.
  virtual void stream_readable(std::int64_t stream_id) = 0;
  // The connection is over; the handler is told nothing more and let go.
  virtual void connection_ended(const Error& why) = 0;
};

// What one `take` found on a stream.
struct Stream_take {
  std::size_t bytes = 0;        // appended to the caller's buffer
  bool ended = false;           // the stream will give nothing more
  std::optional<Error> error;   // why, when it ended other than by the peer's end of stream
};

}  // namespace trellivo::quic
