#pragma once
// What the reference server does on one client connection: the session exchange on the control
// stream, then events in, requests answered and new content pushed on the content streams.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "base/logger.h"
#include "server/frame_channel.h"
#include "server/settings.h"
#include "server/store.h"

namespace trellivo::server {

// Whether the session reply to every client fits in one frame; checked before serving.
quic::Result<void> check_session_reply_fits(const Server_settings& settings);

class Connection_session {
 public:
  using Clock_seconds = std::function<std::int64_t()>;
  // `end_connection` closes the whole connection: for a client whose session exchange failed.
  // `stream_log` takes the streams' read and write failures.
  Connection_session(Store& store, const Server_settings& settings, Logger& log, Logger& stream_log,
                     Clock_seconds now, std::function<void()> end_connection);

  // Serves one stream until it ends; each runs on a thread of its own.
  void serve(Stream_role role, framing::Byte_stream& stream);
  // Sends content stored since it was last sent (called periodically while connected).
  void push_updates();
  std::uint64_t session_id() const { return session_id_; }

 private:
  void serve_control(Frame_channel& channel);
  void serve_content(Stream_role role, Frame_channel& channel);
  void answer_request(Stream_role role, Frame_channel& channel);
  bool send_new(Stream_role role, Frame_channel& channel);  // with `mutex_` held
  std::vector<std::uint8_t> session_reply(const TRVX::Reconnect_req& request);

  Store& store_;
  const Server_settings& settings_;
  Logger& log_;
  Logger& stream_log_;
  Clock_seconds now_;
  std::function<void()> end_connection_;
  std::atomic<std::uint64_t> session_id_ = 0;

  // Per content stream: its channel once a request came in, and what it has been sent.
  std::mutex mutex_;
  std::array<Frame_channel*, stream_count> channels_{};
  std::array<std::int64_t, stream_count> sent_up_to_{};
};

}  // namespace trellivo::server
