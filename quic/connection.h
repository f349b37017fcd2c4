#pragma once
// A QUIC connection and its bidirectional streams, as the application sees them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framing/byte_stream.h"
#include "quic/connection_events.h"
#include "quic/error.h"

namespace trellivo::quic {

class Connection_core;
struct Stream_state;

// One bidirectional stream: one reader thread and one writer thread may use it at once.
class Stream : public framing::Byte_stream {
 public:
  Stream(std::shared_ptr<Connection_core> core, std::shared_ptr<Stream_state> state);
  std::int64_t id() const;
  // Blocks until at least one byte, the end of the stream ("EOF") or an error.
  framing::Stream_result<std::size_t> read(std::span<std::uint8_t> into) override;
  // Blocks while too much of this stream's data waits for acknowledgement.
  framing::Stream_result<std::size_t> write(std::span<const std::uint8_t> bytes) override;
  // Ends the sending direction after the queued bytes; reading goes on.
  void close() override;
  // Abandons both directions at once; the peer sees the stream reset.
  void reset(std::uint64_t code = 0);

 private:
  std::shared_ptr<Connection_core> core_;
  std::shared_ptr<Stream_state> state_;
};

class Connection {
 public:
  // `driver` keeps the I/O side alive (the client's thread); destroying the connection closes it.
  Connection(std::shared_ptr<Connection_core> core, std::shared_ptr<void> driver);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Client-initiated bidirectional streams, ids 0, 4, 8, ... in the order of the calls; waits
  // while the peer allows no more.
  Result<std::unique_ptr<Stream>> open_stream(Clock::time_point deadline);
  // Streams the peer opened, in the order their first bytes arrived.
  Result<std::unique_ptr<Stream>> accept_stream(Clock::time_point deadline);
  // Tells the peer the connection is over (CONNECTION_CLOSE, no error).
  void close();
  // Ends the connection here without telling the peer, as a vanished host would.
  void abandon();
  std::optional<Error> error() const;
  std::string alpn() const;

  // The callback form, beside the blocking one (quic/connection_events.h). From `set_events` on,
  // `events` hears of every stream, those that came before included, and streams are no longer
  // handed out by `accept_stream`. None of these waits.
  void set_events(std::shared_ptr<Connection_events> events);
  Stream_take take(std::int64_t stream_id, std::vector<std::uint8_t>& into);
  // Queues all of `bytes`; fails once the stream or connection failed, or when the peer has left
  // a megabyte unacknowledged.
  Result<void> send(std::int64_t stream_id, std::span<const std::uint8_t> bytes);
  // A client's next stream, opened at once (fails when the peer allows no more).
  Result<std::int64_t> open_stream_now();
  void close_stream(std::int64_t stream_id);
  void reset_stream(std::int64_t stream_id, std::uint64_t code = 0);

 private:
  std::shared_ptr<Connection_core> core_;
  std::shared_ptr<void> driver_;
};

}  // namespace trellivo::quic
