#include "server/connection_session.h"

#include <limits>
#include <thread>

#include "server/frame_limit.h"
#include "server/versions.h"

namespace trellivo::server {
namespace {

// A refusal carries the Id field holding 0, which the encoder leaves out: written by hand.
constexpr std::uint8_t refusal_id_field[] = {0x00, 0x00};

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

Connection_session::Connection_session(Store& store, const Server_settings& settings, Logger& log,
                                       Logger& stream_log, Clock_seconds now, std::function<void()> end_connection)
    : store_(store),
      settings_(settings),
      log_(log),
      stream_log_(stream_log),
      now_(std::move(now)),
      end_connection_(std::move(end_connection)) {}

void Connection_session::serve(Stream_role role, framing::Byte_stream& stream) {
  Frame_channel channel(stream, role, settings_.faults, log_, stream_log_);
  if (role == Stream_role::control) {
    serve_control(channel);
  } else {
    serve_content(role, channel);
  }
  std::lock_guard lock(mutex_);
  channels_[static_cast<std::size_t>(role)] = nullptr;
}

std::vector<std::uint8_t> Connection_session::session_reply(const TRVX::Reconnect_req& request) {
  TRVX::Session reply;
  reply.Server = settings_.server_text;
  reply.Lang = settings_.lang;
  reply.Minimum_client_version = settings_.minimum_client_version;
  reply.Latest_client_version = settings_.latest_client_version;
  std::optional<Stored_session> found;
  if (!settings_.faults.refuse && request.Session_id != 0) {
    auto s = store_.find_session(request.Session_id);
    if (!s) log_.Error("Cannot look up session ", request.Session_id, ": ", s.error());
    if (s && *s) found = **s;
  }
  if (found) {
    reply.Id = found->id;
    reply.Account_id = found->account_id;
    reply.Subs_id = found->subs_id;
    reply.Device_id = found->device_id;
    reply.Last_act_update_tstp = found->last_act_update_tstp;
    reply.Last_p_a_r_update_tstp = found->last_p_a_r_update_tstp;
    if (auto r = store_.note_connection(found->id, request.Hardware_id); !r) {
      log_.Error("Cannot note the connection of session ", found->id, ": ", r.error());
    }
    session_id_ = found->id;
    log_.Info("Session ", found->id, " accepted: ", client_description(request));
  } else {
    log_.Info("Session ", request.Session_id, " refused: ", client_description(request));
  }
  auto body = reply.MarshalBinary();
  if (!body) {
    log_.Error("Cannot encode the session reply: ", body.error());
    return {};
  }
  std::vector<std::uint8_t> reply_body;
  // Field 0 comes first, so the refusal's Id goes in front of the other fields.
  if (!found) reply_body.assign(std::begin(refusal_id_field), std::end(refusal_id_field));
  reply_body.insert(reply_body.end(), body->begin(), body->end());
  if (auto fits = check_frame_body(reply_body.size(), "The session reply"); !fits) {
    log_.Error("Cannot send the session reply: ", fits.error());
    return {};
  }
  return reply_body;
}

void Connection_session::serve_control(Frame_channel& channel) {
  auto first = channel.receive();
  if (!first) return;
  TRVX::Reconnect_req request;
  if (auto r = request.Unmarshal(*first); !r) {
    // The client waits for exactly one reply: without one it would wait on an open connection.
    log_.Error("Cannot decode the reconnect request, closing the connection: ", r.error());
    end_connection_();
    return;
  }
  if (settings_.faults.reply_delay.count() > 0) std::this_thread::sleep_for(settings_.faults.reply_delay);
  const auto reply = session_reply(request);
  if (reply.empty()) {
    log_.Error("No session reply, closing the connection");
    end_connection_();
    return;
  }
  if (!channel.send(reply)) return;
  if (session_id_ == 0) return;
  {
    // Only events added from now on are pushed on this connection.
    auto last = store_.last_outgoing_event();
    std::lock_guard lock(mutex_);
    sent_up_to_[0] = last ? *last : 0;
    channels_[0] = &channel;
  }
  while (auto body = channel.receive()) {
    TRVX::Event event;
    if (auto r = event.Unmarshal(*body); !r) {
      log_.Error("Cannot decode an event: ", r.error());
      return;
    }
    if (auto r = store_.add_event(session_id_, event, now_()); !r) {
      log_.Error("Cannot store an event: ", r.error());
    }
  }
}

void Connection_session::serve_content(Stream_role role, Frame_channel& channel) {
  while (auto body = channel.receive()) {
    if (session_id_ == 0) continue;  // no session, nothing to hand out
    if (role == Stream_role::notifs && !is_empty_record(*body)) {
      TRVX::Notification n;
      if (auto r = n.Unmarshal(*body); !r) {
        log_.Error("Cannot decode a notification: ", r.error());
        return;
      }
      if (auto r = store_.add_notification(session_id_, n, now_()); !r) {
        log_.Error("Cannot store a notification: ", r.error());
      }
      continue;
    }
    if (is_empty_record(*body)) {
      answer_request(role, channel);
    } else {
      log_.Info("Ignoring a non-empty record on the ", role_name(role), " stream");
    }
  }
}

void Connection_session::answer_request(Stream_role role, Frame_channel& channel) {
  const auto index = static_cast<std::size_t>(role);
  std::lock_guard lock(mutex_);
  channels_[index] = &channel;
  sent_up_to_[index] = 0;  // a request asks for everything again
  channel.close_if_due();
  send_new(role, channel);
}

bool Connection_session::send_new(Stream_role role, Frame_channel& channel) {
  const auto index = static_cast<std::size_t>(role);
  std::int64_t& sent = sent_up_to_[index];
  auto send_all = [&](auto rows) {
    if (!rows) {
      log_.Error("Cannot read the ", role_name(role), " content: ", rows.error());
      return false;
    }
    for (const auto& row : *rows) {
      if (!channel.send_record(row.record)) return false;
      sent = row.seq;
    }
    return true;
  };
  switch (role) {
    case Stream_role::apps: {
      auto apps = store_.apps();
      if (!apps) return false;
      if (apps->seq == 0 || apps->seq <= sent) return true;
      if (!channel.send_record(apps->record)) return false;
      sent = apps->seq;
      return true;
    }
    case Stream_role::docs: return send_all(store_.docs_after(sent));
    case Stream_role::favs: return send_all(store_.favorites_after(sent));
    case Stream_role::tasks: return send_all(store_.projects_after(sent));
    case Stream_role::control: return send_all(store_.outgoing_events_after(sent));
    default: return true;
  }
}

void Connection_session::push_updates() {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (channels_[i]) send_new(static_cast<Stream_role>(i), *channels_[i]);
  }
}

}  // namespace trellivo::server
