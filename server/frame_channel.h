#pragma once
// What the server sends on one stream: frames out under a lock, with the configured faults
// applied to what goes out. What comes in is read by the connection's session (frame_assembler.h).
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/logger.h"
#include "framing/framing.h"
#include "server/settings.h"

namespace trellivo::server {

class Frame_channel {
 public:
  // `stream_log` takes the stream's read and write failures (a server stop silences it).
  Frame_channel(framing::Byte_stream& stream, Stream_role role, const Faults& faults, Logger& log, Logger& stream_log);

  // False once the stream is closed (by a fault or a failure). A body too long for a client's
  // receive buffer is logged and not sent; the stream goes on.
  bool send(std::span<const std::uint8_t> body);

  template <class Record>
  bool send_record(const Record& r) {
    auto body = r.MarshalBinary();
    if (!body) {
      log_.Error("Cannot encode a record for the ", role_name(role_), " stream: ", body.error());
      return false;
    }
    return send(*body);
  }

  // Ends the stream now when the close fault says its frame count is reached.
  void close_if_due();

 private:
  bool close_if_due_locked();
  bool send_locked(std::span<const std::uint8_t> body);
  bool apply_faults_before_first_frame();

  framing::Byte_stream& stream_;
  Stream_role role_;
  const Faults& faults_;
  Logger& log_;
  Logger& stream_log_;
  std::mutex send_mutex_;
  int frames_sent_ = 0;
  bool closed_ = false;
};

}  // namespace trellivo::server
