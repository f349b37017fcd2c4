#pragma once
// What the reference server does on one client connection: the session exchange on the control
// stream, then events in, requests answered and new content pushed on the content streams. A
// state machine per connection: the transport's I/O thread tells it of stream news, and its work
// runs in order on a strand of the shared work pool; no thread waits on a stream.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "base/logger.h"
#include "quic/connection.h"
#include "server/event_writer.h"
#include "server/frame_assembler.h"
#include "server/frame_channel.h"
#include "server/settings.h"
#include "server/store.h"
#include "server/work_pool.h"

namespace trellivo::server {

// Whether the session reply to every client fits in one frame; checked before serving.
quic::Result<void> check_session_reply_fits(const Server_settings& settings);

// What every connection of a server process shares.
class Connection_session;

struct Session_services {
  Store& store;
  Event_writer& events;
  Work_pool& pool;
  const Server_settings& settings;
  Logger& log;
  Logger& stream_log;  // the streams' read and write failures (silenced by a stop)
  std::function<std::int64_t()> now;  // seconds since 1970
  std::function<void(Connection_session*)> ended;  // a session whose connection is over
};

class Connection_session final : public quic::Connection_events,
                                 public std::enable_shared_from_this<Connection_session> {
 public:
  Connection_session(Session_services& services, std::unique_ptr<quic::Connection> connection);
  // Starts hearing of the connection's streams.
  void start();

  // I/O thread.
  void stream_readable(std::int64_t stream_id) override;
  void connection_ended(const quic::Error& why) override;

  // Sends what is new since it was last sent (called when the store's content changed).
  void push_updates();
  // The drop fault: vanishes without a word once its time has come.
  void drop_if_due(std::chrono::steady_clock::time_point now);
  std::uint64_t session_id() const { return session_id_; }

 private:
  struct Stream_slot {
    std::int64_t id = -1;
    Frame_assembler in;
    bool reading = true;
    std::unique_ptr<framing::Byte_stream> out;
    std::unique_ptr<Frame_channel> channel;
    bool pushing = false;  // a request came in: new content goes out as it is stored
    std::int64_t sent_up_to = 0;
  };

  // On the strand.
  void read_stream(std::int64_t stream_id);
  void on_frame(Stream_role role, const std::vector<std::uint8_t>& body);
  void on_reconnect_request(const std::vector<std::uint8_t>& body);
  void on_content_frame(Stream_role role, const std::vector<std::uint8_t>& body);
  void answer_request(Stream_role role);
  bool send_new(Stream_role role);
  std::vector<std::uint8_t> session_reply(const TRVX::Reconnect_req& request);
  void end_connection();
  Stream_slot& slot(Stream_role role) { return slots_[static_cast<std::size_t>(role)]; }

  Session_services& services_;
  std::unique_ptr<quic::Connection> connection_;
  std::shared_ptr<Strand> strand_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> session_id_ = 0;
  std::atomic<bool> dropped_ = false;
  bool replied_ = false;
  bool ended_ = false;
  std::array<Stream_slot, stream_count> slots_;
};

}  // namespace trellivo::server
