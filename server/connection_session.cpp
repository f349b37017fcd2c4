#include "server/connection_session.h"

#include <limits>
#include <thread>

#include "base/thread_guard.h"

#include "server/frame_limit.h"
#include "server/versions.h"

namespace trellivo::server {
namespace {

// A refusal carries the Id field holding 0, which the encoder leaves out: written by hand.
constexpr std::uint8_t refusal_id_field[] = {0x00, 0x00};

// The sending half of one stream, as the frame channel writes it: never waits.
class Stream_output final : public framing::Byte_stream {
 public:
  Stream_output(quic::Connection& connection, std::int64_t id) : connection_(connection), id_(id) {}
  framing::Stream_result<std::size_t> read(std::span<std::uint8_t>) override {
    return std::unexpected(framing::Stream_error{"the server reads its streams through their session"});
  }
  framing::Stream_result<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    if (auto r = connection_.send(id_, bytes); !r) return std::unexpected(r.error());
    return bytes.size();
  }
  void close() override { connection_.close_stream(id_); }

 private:
  quic::Connection& connection_;
  std::int64_t id_;
};

bool is_empty_record(const std::vector<std::uint8_t>& body) { return body.size() == 1 && body[0] == 0x7F; }

// What the client says of itself; the operating system is its own word (the field is free text).
std::string client_description(const TRVX::Reconnect_req& request) {
  return "client " + version_text(request.Client_version) + " reports operating system \"" + request.Client_type +
         "\", hardware id \"" + request.Hardware_id + "\"";
}

}  // namespace

quic::Result<void> check_session_reply_fits(const Server_settings& settings) {
  // The longest reply: every number at its widest, plus the refusal's hand-written Id field.
  constexpr auto max_u64 = std::numeric_limits<std::uint64_t>::max();
  constexpr auto min_i64 = std::numeric_limits<std::int64_t>::min();
  TRVX::Session widest;
  widest.Id = widest.Account_id = widest.Subs_id = widest.Device_id = max_u64;
  widest.Last_act_update_tstp = widest.Last_p_a_r_update_tstp = min_i64;
  widest.Server = settings.server_text;
  widest.Lang = settings.lang;
  widest.Minimum_client_version = settings.minimum_client_version;
  widest.Latest_client_version = settings.latest_client_version;
  const auto length = widest.MarshalLen();
  if (!length) return quic::fail("The session reply cannot be encoded: " + length.error().message());
  return check_frame_body(*length + sizeof refusal_id_field, "The session reply");
}

Connection_session::Connection_session(Session_services& services, std::unique_ptr<quic::Connection> connection)
    : services_(services), connection_(std::move(connection)), strand_(std::make_shared<Strand>(services.pool)) {}

void Connection_session::start() { connection_->set_events(shared_from_this()); }

void Connection_session::stream_readable(std::int64_t stream_id) {
  strand_->post([self = shared_from_this(), stream_id] { self->read_stream(stream_id); });
}

void Connection_session::connection_ended(const quic::Error& why) {
  strand_->post([self = shared_from_this(), why] {
    if (self->ended_) return;
    self->ended_ = true;
    self->services_.log.Info("Connection ended: ", why);
    // Everything the connection held goes now; queued events need only the session's number.
    for (auto& s : self->slots_) s = Stream_slot{};
    self->connection_.reset();
    if (self->services_.ended) self->services_.ended(self.get());
  });
}

void Connection_session::read_stream(std::int64_t stream_id) {
  if (ended_) return;
  if (stream_id % 4 != 0 || stream_id / 4 >= stream_count) {
    connection_->reset_stream(stream_id);
    return;
  }
  const auto role = static_cast<Stream_role>(stream_id / 4);
  auto& s = slot(role);
  if (s.id < 0) {
    s.id = stream_id;
    s.out = std::make_unique<Stream_output>(*connection_, stream_id);
    s.channel = std::make_unique<Frame_channel>(*s.out, role, services_.settings.faults, services_.log,
                                                services_.stream_log);
  }
  if (!s.reading) {
    std::vector<std::uint8_t> unread;
    connection_->take(stream_id, unread);
    return;
  }
  const auto taken = connection_->take(stream_id, s.in.input());
  while (s.reading && !ended_) {
    auto body = s.in.next();
    if (!body) break;
    on_frame(role, *body);
  }
  if (ended_) return;
  s.in.compact();
  if (s.in.refused && s.reading) {
    services_.stream_log.Error(*s.in.refused);
    s.reading = false;
  }
  if (taken.ended && s.reading) {
    s.reading = false;
    // A stream that fails with its connection says nothing here: the connection's end is logged.
    if (taken.error && !connection_->error()) {
      services_.stream_log.Error("Cannot read the ", role_name(role), " stream: ", *taken.error);
    }
  }
}

void Connection_session::on_frame(Stream_role role, const std::vector<std::uint8_t>& body) {
  if (role != Stream_role::control) {
    on_content_frame(role, body);
    return;
  }
  if (!replied_) {
    on_reconnect_request(body);
    return;
  }
  if (session_id_ == 0) return;  // refused: nothing more is read from this client
  TRVX::Event event;
  if (auto r = event.Unmarshal(body); !r) {
    services_.log.Error("Cannot decode an event: ", r.error());
    slot(role).reading = false;
    return;
  }
  // A batch the store refuses closes the connection: its client sends again what is newer than
  // the watermark, which did not move.
  services_.events.add({session_id_, services_.now(), std::move(event)},
                       [weak = weak_from_this()](const quic::Error&) {
                         if (auto self = weak.lock()) self->strand_->post([self] { self->end_connection(); });
                       });
}

void Connection_session::on_reconnect_request(const std::vector<std::uint8_t>& body) {
  replied_ = true;
  TRVX::Reconnect_req request;
  if (auto r = request.Unmarshal(body); !r) {
    // The client waits for exactly one reply: without one it would wait on an open connection.
    services_.log.Error("Cannot decode the reconnect request, closing the connection: ", r.error());
    end_connection();
    return;
  }
  const auto& faults = services_.settings.faults;
  if (faults.reply_delay.count() > 0) std::this_thread::sleep_for(faults.reply_delay);
  // The watermark read below counts every event this process has been given for the session.
  services_.events.sync();
  const auto reply = session_reply(request);
  if (reply.empty()) {
    services_.log.Error("No session reply, closing the connection");
    end_connection();
    return;
  }
  auto& control = slot(Stream_role::control);
  if (!control.channel->send(reply)) return;
  if (session_id_ == 0) return;
  // Only events added from now on are pushed on this connection.
  auto last = services_.store.last_outgoing_event();
  control.sent_up_to = last ? *last : 0;
  control.pushing = true;
}

void Connection_session::on_content_frame(Stream_role role, const std::vector<std::uint8_t>& body) {
  if (session_id_ == 0) return;  // no session, nothing to hand out
  if (role == Stream_role::notifs && !is_empty_record(body)) {
    TRVX::Notification n;
    if (auto r = n.Unmarshal(body); !r) {
      services_.log.Error("Cannot decode a notification: ", r.error());
      slot(role).reading = false;
      return;
    }
    if (auto r = services_.store.add_notification(session_id_, n, services_.now()); !r) {
      services_.log.Error("Cannot store a notification: ", r.error());
    }
    return;
  }
  if (is_empty_record(body)) {
    answer_request(role);
  } else {
    services_.log.Info("Ignoring a non-empty record on the ", role_name(role), " stream");
  }
}

void Connection_session::answer_request(Stream_role role) {
  auto& s = slot(role);
  s.pushing = true;
  s.sent_up_to = 0;  // a request asks for everything again
  s.channel->close_if_due();
  send_new(role);
}

bool Connection_session::send_new(Stream_role role) {
  auto& s = slot(role);
  auto& channel = *s.channel;
  std::int64_t& sent = s.sent_up_to;
  auto send_all = [&](auto rows) {
    if (!rows) {
      services_.log.Error("Cannot read the ", role_name(role), " content: ", rows.error());
      return false;
    }
    for (const auto& row : *rows) {
      if (!channel.send_record(row.record)) return false;
      sent = row.seq;
    }
    return true;
  };
  auto& store = services_.store;
  switch (role) {
    case Stream_role::apps: {
      auto apps = store.apps();
      if (!apps) return false;
      if (apps->seq == 0 || apps->seq <= sent) return true;
      if (!channel.send_record(apps->record)) return false;
      sent = apps->seq;
      return true;
    }
    case Stream_role::docs: return send_all(store.docs_after(sent));
    case Stream_role::favs: return send_all(store.favorites_after(sent));
    case Stream_role::tasks: return send_all(store.projects_after(sent));
    case Stream_role::control: return send_all(store.outgoing_events_after(sent));
    default: return true;
  }
}

void Connection_session::push_updates() {
  strand_->post([self = shared_from_this()] {
    if (self->ended_) return;
    for (std::size_t i = 0; i < self->slots_.size(); ++i) {
      if (self->slots_[i].pushing && !self->send_new(static_cast<Stream_role>(i))) self->slots_[i].pushing = false;
    }
  });
}

void Connection_session::drop_if_due(std::chrono::steady_clock::time_point now) {
  const auto& after = services_.settings.faults.drop_after;
  if (!after || now - started_ < *after || dropped_.exchange(true)) return;
  strand_->post([self = shared_from_this()] {
    if (self->ended_) return;
    self->services_.log.Info("Dropping the connection, as configured");
    self->connection_->abandon();
  });
}

void Connection_session::end_connection() {
  if (connection_) connection_->close();
}

std::vector<std::uint8_t> Connection_session::session_reply(const TRVX::Reconnect_req& request) {
  TRVX::Session reply;
  reply.Server = services_.settings.server_text;
  reply.Lang = services_.settings.lang;
  reply.Minimum_client_version = services_.settings.minimum_client_version;
  reply.Latest_client_version = services_.settings.latest_client_version;
  std::optional<Stored_session> found;
  if (!services_.settings.faults.refuse && request.Session_id != 0) {
    auto s = services_.store.find_session(request.Session_id);
    if (!s) services_.log.Error("Cannot look up session ", request.Session_id, ": ", s.error());
    if (s && *s) found = **s;
  }
  if (found) {
    reply.Id = found->id;
    reply.Account_id = found->account_id;
    reply.Subs_id = found->subs_id;
    reply.Device_id = found->device_id;
    reply.Last_act_update_tstp = found->last_act_update_tstp;
    reply.Last_p_a_r_update_tstp = found->last_p_a_r_update_tstp;
    if (auto r = services_.store.note_connection(found->id, request.Hardware_id); !r) {
      services_.log.Error("Cannot note the connection of session ", found->id, ": ", r.error());
    }
    session_id_ = found->id;
    services_.log.Info("Session ", found->id, " accepted: ", client_description(request));
  } else {
    services_.log.Info("Session ", request.Session_id, " refused: ", client_description(request));
  }
  auto body = reply.MarshalBinary();
  if (!body) {
    services_.log.Error("Cannot encode the session reply: ", body.error());
    return {};
  }
  std::vector<std::uint8_t> reply_body;
  // Field 0 comes first, so the refusal's Id goes in front of the other fields.
  if (!found) reply_body.assign(std::begin(refusal_id_field), std::end(refusal_id_field));
  reply_body.insert(reply_body.end(), body->begin(), body->end());
  if (auto fits = check_frame_body(reply_body.size(), "The session reply"); !fits) {
    services_.log.Error("Cannot send the session reply: ", fits.error());
    return {};
  }
  return reply_body;
}

}  // namespace trellivo::server
