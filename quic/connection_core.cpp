#include "quic/connection_core.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "quic/tls.h"

namespace trellivo::quic {
namespace {

constexpr std::size_t cid_length = 18;
constexpr std::size_t max_packet = 1452;
constexpr std::size_t max_vectors = 16;

void random_bytes(std::uint8_t* dest, std::size_t length) {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
}

ngtcp2_cid random_cid() {
  ngtcp2_cid cid{};
  cid.datalen = cid_length;
  random_bytes(cid.data, cid_length);
  return cid;
}

std::string seconds_text(std::chrono::nanoseconds d) {
  const double s = std::chrono::duration<double>(d).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

}  // namespace

ngtcp2_tstamp timestamp_of(Clock::time_point t) {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

ngtcp2_tstamp timestamp_now() { return timestamp_of(Clock::now()); }

// ngtcp2 calls these on the I/O thread while it holds the core's mutex.
struct Core_callbacks {
  static Connection_core& core(void* user_data) { return *static_cast<Connection_core*>(user_data); }

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<Connection_core*>(ref->user_data)->conn_;
  }

  static void rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
    random_bytes(dest, length);
  }

  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                   std::size_t cidlen, void* user_data) {
    cid->datalen = cidlen;
    random_bytes(cid->data, cidlen);
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    auto& c = core(user_data);
    if (c.hooks_.add_cid) c.hooks_.add_cid(*cid);
    return 0;
  }

  static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    auto& c = core(user_data);
    if (c.hooks_.remove_cid) c.hooks_.remove_cid(*cid);
    return 0;
  }

  static int handshake_completed(ngtcp2_conn*, void* user_data) {
    core(user_data).on_handshake_completed();
    return 0;
  }

  static int stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
    auto& c = core(user_data);
    if (!ngtcp2_is_bidi_stream(id)) return 0;
    auto s = std::shared_ptr<Stream_state>(new Stream_state(id));
    c.streams_.emplace(id, s);
    if (c.events_) {
      c.hold(s);
      c.note_readable(id);
    } else {
      c.accepted_.push_back(s);
    }
    c.changed.notify_all();
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                              std::uint64_t, const std::uint8_t* data, std::size_t length,
                              void* user_data, void*) {
    auto& c = core(user_data);
    auto s = c.find(id);
    if (!s) {
      // Not a stream this side uses: let its bytes go.
      ngtcp2_conn_extend_max_stream_offset(conn, id, length);
      ngtcp2_conn_extend_max_offset(conn, length);
      return 0;
    }
    if (s->read_pos > 0 && s->read_pos * 2 >= s->received.size()) {
      s->received.erase(s->received.begin(), s->received.begin() + static_cast<std::ptrdiff_t>(s->read_pos));
      s->read_pos = 0;
    }
    s->received.insert(s->received.end(), data, data + length);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin_received = true;
    c.note_readable(id);
    c.changed.notify_all();
    return 0;
  }

  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                      std::uint64_t length, void* user_data, void*) {
    auto& c = core(user_data);
    auto s = c.find(id);
    if (!s) return 0;
    s->acked = std::max(s->acked, offset + length);
    while (!s->chunks.empty() && s->chunks_base + s->chunks.front().size() <= s->acked) {
      s->chunks_base += s->chunks.front().size();
      s->chunks.pop_front();
    }
    c.changed.notify_all();
    return 0;
  }

  static int stream_close(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                          std::uint64_t app_error_code, void* user_data, void*) {
    auto& c = core(user_data);
    auto s = c.find(id);
    if (s) {
      s->closed = true;
      if (!s->fin_received && !s->read_error) {
        s->read_error = Error{(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)
                                  ? "stream closed (code " + std::to_string(app_error_code) + ")"
                                  : "stream closed"};
      }
      if (!s->fin_sent && !s->write_error) s->write_error = Error{"stream closed"};
      c.streams_.erase(id);
      c.note_readable(id);
    }
    if (!ngtcp2_conn_is_local_stream(conn, id) && ngtcp2_is_bidi_stream(id)) {
      ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    }
    c.changed.notify_all();
    return 0;
  }

  static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code,
                          void* user_data, void*) {
    auto& c = core(user_data);
    if (auto s = c.find(id)) {
      s->read_error = Error{"stream reset by peer (code " + std::to_string(code) + ")"};
      c.note_readable(id);
      c.changed.notify_all();
    }
    return 0;
  }

  static int stream_stop_sending(ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* user_data,
                                 void*) {
    auto& c = core(user_data);
    if (auto s = c.find(id)) {
      s->write_error = Error{"peer stopped reading the stream (code " + std::to_string(code) + ")"};
      c.changed.notify_all();
    }
    return 0;
  }

  static ngtcp2_callbacks table(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand;
    cb.get_new_connection_id = get_new_connection_id;
    cb.remove_connection_id = remove_connection_id;
    cb.handshake_completed = handshake_completed;
    cb.stream_open = stream_open;
    cb.recv_stream_data = recv_stream_data;
    cb.acked_stream_data_offset = acked_stream_data_offset;
    cb.stream_close = stream_close;
    cb.stream_reset = stream_reset;
    cb.stream_stop_sending = stream_stop_sending;
    return cb;
  }
};

namespace {

ngtcp2_transport_params transport_params(const Transport_limits& limits) {
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = limits.stream_window;
  params.initial_max_stream_data_bidi_remote = limits.stream_window;
  params.initial_max_data = limits.connection_window;
  params.initial_max_streams_bidi = limits.peer_streams_bidi;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(limits.idle_timeout.count());
  return params;
}

}  // namespace

Connection_core::~Connection_core() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

Result<void> Connection_core::finish_setup(gnutls_session_t tls) {
  tls_ = tls;
  conn_ref_.get_conn = Core_callbacks::get_conn;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(tls_, &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  if (limits_.keep_alive.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(conn_, static_cast<ngtcp2_duration>(limits_.keep_alive.count()));
  }
  return {};
}

Result<std::shared_ptr<Connection_core>> Connection_core::client(
    const Socket_address& local, const Socket_address& remote, gnutls_session_t tls,
    const std::string& alpn, const Transport_limits& limits, ngtcp2_duration handshake_timeout,
    ngtcp2_duration initial_rtt) {
  std::shared_ptr<Connection_core> c(new Connection_core());
  c->local_ = local;
  c->remote_ = remote;
  c->path_ = {{c->local_.get(), c->local_.length}, {c->remote_.get(), c->remote_.length}, nullptr};
  c->alpn_ = alpn;
  c->limits_ = limits;
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp_now();
  settings.handshake_timeout = handshake_timeout;
  if (initial_rtt > 0) settings.initial_rtt = initial_rtt;
  const auto params = transport_params(limits);
  const auto callbacks = Core_callbacks::table(false);
  const ngtcp2_cid dcid = random_cid();
  const ngtcp2_cid scid = random_cid();
  if (int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &c->path_, NGTCP2_PROTO_VER_V1,
                                      &callbacks, &settings, &params, nullptr, c.get());
      rv != 0) {
    gnutls_deinit(tls);
    return fail(std::string("cannot create the QUIC connection: ") + ngtcp2_strerror(rv));
  }
  if (auto r = c->finish_setup(tls); !r) return std::unexpected(r.error());
  return c;
}

Result<std::shared_ptr<Connection_core>> Connection_core::server(
    const Socket_address& local, const Socket_address& remote, const ngtcp2_pkt_hd& initial,
    gnutls_session_t tls, const std::string& alpn, const Transport_limits& limits,
    Server_hooks hooks, const ngtcp2_cid& scid) {
  std::shared_ptr<Connection_core> c(new Connection_core());
  c->is_server_ = true;
  c->local_ = local;
  c->remote_ = remote;
  c->path_ = {{c->local_.get(), c->local_.length}, {c->remote_.get(), c->remote_.length}, nullptr};
  c->alpn_ = alpn;
  c->limits_ = limits;
  c->hooks_ = std::move(hooks);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp_now();
  if (remote.is_loopback()) settings.initial_rtt = loopback_initial_rtt;
  auto params = transport_params(limits);
  params.original_dcid = initial.dcid;
  const auto callbacks = Core_callbacks::table(true);
  if (int rv = ngtcp2_conn_server_new(&c->conn_, &initial.scid, &scid, &c->path_, initial.version,
                                      &callbacks, &settings, &params, nullptr, c.get());
      rv != 0) {
    gnutls_deinit(tls);
    return fail(std::string("cannot create the QUIC connection: ") + ngtcp2_strerror(rv));
  }
  if (auto r = c->finish_setup(tls); !r) return std::unexpected(r.error());
  return c;
}

std::shared_ptr<Stream_state> Connection_core::find(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

void Connection_core::on_handshake_completed() {
  const std::string chosen = selected_alpn(tls_);
  if (chosen != alpn_) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, GNUTLS_A_NO_APPLICATION_PROTOCOL,
                                                                nullptr, 0);
    close_with(ccerr, Error{"ALPN mismatch: offered \"" + alpn_ + "\", server chose \"" + chosen + "\""},
               timestamp_now());
    return;
  }
  handshake_done_ = true;
  if (hooks_.handshake_completed) hooks_.handshake_completed();
  changed.notify_all();
}

void Connection_core::stop_with(Error why) {
  if (!error_) error_ = std::move(why);
  finished_ = true;
  for (auto& t : opens_) t->abandoned = true;
  changed.notify_all();
}

void Connection_core::end(Error why) { stop_with(std::move(why)); }

void Connection_core::close_at_once(Error why, ngtcp2_tstamp now) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
  close_with(ccerr, std::move(why), now);
}

void Connection_core::close_with(const ngtcp2_connection_close_error& ccerr, Error why,
                                 ngtcp2_tstamp now) {
  if (finished_) return;
  std::array<std::uint8_t, max_packet> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf.data(), buf.size(),
                                                    &ccerr, now);
  if (n > 0 && send_) send_(path_, std::span(buf.data(), static_cast<std::size_t>(n)));
  stop_with(std::move(why));
}

Error Connection_core::peer_close_error() {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
  std::string text = "connection closed by peer";
  if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT && ccerr.error_code >= 0x100 &&
      ccerr.error_code <= 0x1ff) {
    const auto alert = static_cast<gnutls_alert_description_t>(ccerr.error_code - 0x100);
    const char* name = gnutls_alert_get_name(alert);
    text += ": TLS alert: ";
    text += name ? name : std::to_string(ccerr.error_code - 0x100);
  } else if (ccerr.error_code != 0) {
    text += " (code " + std::to_string(ccerr.error_code) + ")";
  }
  if (ccerr.reasonlen > 0) {
    text += ": ";
    text.append(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
  }
  return Error{text};
}

void Connection_core::handle_fatal(int rv, ngtcp2_tstamp now) {
  switch (rv) {
    case NGTCP2_ERR_DRAINING:
      stop_with(peer_close_error());
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      stop_with(Error{"connection closed: no network activity for " + seconds_text(limits_.idle_timeout) +
                 " s (idle timeout)"});
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      stop_with(Error{"handshake timed out"});
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_CLOSING:
      stop_with(Error{std::string("connection dropped: ") + ngtcp2_strerror(rv)});
      return;
    default:
      break;
  }
  ngtcp2_connection_close_error ccerr;
  Error why;
  if (rv == NGTCP2_ERR_CRYPTO) {
    const auto alert = ngtcp2_conn_get_tls_alert(conn_);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
    why = Error{explain_handshake_failure(tls_, ngtcp2_conn_get_tls_error(conn_), alert)};
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    why = Error{std::string("QUIC error: ") + ngtcp2_strerror(rv)};
  }
  close_with(ccerr, std::move(why), now);
}

void Connection_core::on_datagram(const Socket_address& from, std::span<const std::uint8_t> data,
                                  ngtcp2_tstamp now) {
  if (finished_) return;
  ngtcp2_path path = path_;
  path.remote = {const_cast<ngtcp2_sockaddr*>(from.get()), from.length};
  ngtcp2_pkt_info pi{};
  if (int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data.data(), data.size(), now); rv != 0) {
    handle_fatal(rv, now);
  }
}

void Connection_core::on_timer(ngtcp2_tstamp now) {
  if (finished_ || now < ngtcp2_conn_get_expiry(conn_)) return;
  if (int rv = ngtcp2_conn_handle_expiry(conn_, now); rv != 0) handle_fatal(rv, now);
}

ngtcp2_tstamp Connection_core::expiry() const {
  return finished_ ? UINT64_MAX : ngtcp2_conn_get_expiry(conn_);
}

void Connection_core::request_service() {
  if (wake_pending_ || !wake_) return;
  wake_pending_ = true;
  wake_();
}

void Connection_core::open_waiting_streams() {
  while (!opens_.empty()) {
    auto& ticket = opens_.front();
    if (ticket->abandoned) {
      opens_.pop_front();
      continue;
    }
    std::int64_t id = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return;  // until the peer grants more
    if (rv != 0) {
      stop_with(Error{std::string("cannot open a stream: ") + ngtcp2_strerror(rv)});
      return;
    }
    auto s = std::shared_ptr<Stream_state>(new Stream_state(id));
    streams_.emplace(id, s);
    ticket->stream = s;
    opens_.pop_front();
    changed.notify_all();
  }
}

void Connection_core::return_credit() {
  for (auto& [id, s] : streams_) {
    if (s->unreturned_credit == 0) continue;
    ngtcp2_conn_extend_max_stream_offset(conn_, id, s->unreturned_credit);
    s->unreturned_credit = 0;
  }
  if (connection_credit_ > 0) {
    ngtcp2_conn_extend_max_offset(conn_, connection_credit_);
    connection_credit_ = 0;
  }
}

void Connection_core::service(ngtcp2_tstamp now) {
  if (finished_) return;
  if (close_wanted_) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(&ccerr, *close_wanted_, nullptr, 0);
    close_with(ccerr, Error{"connection closed"}, now);
    return;
  }
  if (handshake_done_) open_waiting_streams();
  for (auto& [id, s] : streams_) {
    if (s->reset_wanted && !s->closed) {
      ngtcp2_conn_shutdown_stream(conn_, id, *s->reset_wanted);
      s->reset_wanted.reset();
    }
  }
  return_credit();
  if (!finished_) flush(now);
}

void Connection_core::flush(ngtcp2_tstamp now) {
  std::array<std::uint8_t, max_packet> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::vector<std::int64_t> blocked;
  auto next_stream = [&]() -> std::shared_ptr<Stream_state> {
    for (auto& [id, s] : streams_) {
      if (s->has_unsent() && !s->write_error &&
          std::find(blocked.begin(), blocked.end(), id) == blocked.end()) {
        return s;
      }
    }
    return nullptr;
  };
  const std::size_t max_packets =
      std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / max_packet + 1);
  std::size_t packets = 0;
  while (packets < max_packets) {
    auto s = next_stream();
    std::array<ngtcp2_vec, max_vectors> vec;
    std::size_t nvec = 0;
    std::uint64_t offered = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    std::int64_t id = -1;
    if (s) {
      id = s->id;
      std::uint64_t offset = s->chunks_base;
      for (auto& chunk : s->chunks) {
        const std::uint64_t end = offset + chunk.size();
        if (end > s->sent && nvec < max_vectors) {
          const std::uint64_t skip = s->sent > offset ? s->sent - offset : 0;
          vec[nvec++] = {chunk.data() + skip, static_cast<std::size_t>(chunk.size() - skip)};
          offered += chunk.size() - skip;
        }
        offset = end;
      }
      if (s->fin_wanted && s->sent + offered == s->queued) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize consumed = -1;
    const auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf.data(), buf.size(), &consumed,
                                             flags, id, vec.data(), nvec, now);
    if (s && consumed >= 0) {
      s->sent += static_cast<std::uint64_t>(consumed);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && static_cast<std::uint64_t>(consumed) == offered) {
        s->fin_sent = true;
      }
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
          n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        blocked.push_back(id);
        continue;
      }
      handle_fatal(static_cast<int>(n), now);
      return;
    }
    if (n == 0) break;
    if (send_) send_(ps.path, std::span(buf.data(), static_cast<std::size_t>(n)));
    ++packets;
  }
  ngtcp2_conn_update_pkt_tx_time(conn_, now);
}

Result<std::shared_ptr<Stream_state>> Connection_core::open_stream(Clock::time_point deadline) {
  std::unique_lock lock(mutex);
  if (error_) return std::unexpected(*error_);
  auto ticket = std::shared_ptr<Open_ticket>(new Open_ticket());
  opens_.push_back(ticket);
  request_service();
  changed.wait_until(lock, deadline, [&] { return ticket->stream || error_; });
  if (ticket->stream) return ticket->stream;
  ticket->abandoned = true;
  if (error_) return std::unexpected(*error_);
  return fail("timed out waiting for the server to allow another stream");
}

Result<std::shared_ptr<Stream_state>> Connection_core::accept_stream(Clock::time_point deadline) {
  std::unique_lock lock(mutex);
  changed.wait_until(lock, deadline, [&] { return !accepted_.empty() || error_; });
  if (!accepted_.empty()) {
    auto s = accepted_.front();
    accepted_.pop_front();
    return s;
  }
  if (error_) return std::unexpected(*error_);
  return fail("timed out waiting for a stream");
}

Result<std::size_t> Connection_core::read(Stream_state& s, std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  std::unique_lock lock(mutex);
  auto available = [&] { return s.received.size() - s.read_pos; };
  changed.wait(lock, [&] { return available() > 0 || s.fin_received || s.read_error || error_; });
  if (available() > 0) {
    const std::size_t n = std::min(into.size(), available());
    std::memcpy(into.data(), s.received.data() + s.read_pos, n);
    s.read_pos += n;
    if (s.read_pos == s.received.size()) {
      s.received.clear();
      s.read_pos = 0;
    }
    count_read(s, n);
    return n;
  }
  if (s.read_error) return std::unexpected(*s.read_error);
  if (s.fin_received) return fail("EOF");
  return std::unexpected(*error_);
}

Result<std::size_t> Connection_core::write(Stream_state& s, std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] {
    return s.queued - s.acked < limits_.send_buffer || s.write_error || error_;
  });
  if (s.write_error) return std::unexpected(*s.write_error);
  if (error_) return std::unexpected(*error_);
  if (s.fin_wanted) return fail("write on a closed stream");
  if (bytes.empty()) return 0;
  append_to_chunks(s, bytes);
  request_service();
  return bytes.size();
}

void Connection_core::append_to_chunks(Stream_state& s, std::span<const std::uint8_t> bytes) {
  // Small writes share a chunk whose capacity was reserved up front, so it never moves.
  constexpr std::size_t chunk_capacity = 16 * 1024;
  if (s.chunks.empty() || s.chunks.back().capacity() - s.chunks.back().size() < bytes.size()) {
    s.chunks.emplace_back();
    s.chunks.back().reserve(std::max(chunk_capacity, bytes.size()));
  }
  s.chunks.back().insert(s.chunks.back().end(), bytes.begin(), bytes.end());
  s.queued += bytes.size();
}

void Connection_core::count_read(Stream_state& s, std::size_t n) {
  if (!s.closed) s.unreturned_credit += n;
  connection_credit_ += n;
  // Credit goes back in batches; the peer keeps most of its window meanwhile.
  if (s.unreturned_credit >= limits_.stream_window / 8 || connection_credit_ >= limits_.connection_window / 8) {
    request_service();
  }
}

void Connection_core::close_stream(Stream_state& s) {
  std::lock_guard lock(mutex);
  if (s.fin_wanted || s.closed) return;
  s.fin_wanted = true;
  request_service();
}

void Connection_core::reset_stream(Stream_state& s, std::uint64_t code) {
  std::lock_guard lock(mutex);
  if (s.closed) return;
  s.reset_wanted = code;
  if (!s.read_error) s.read_error = Error{"stream reset"};
  if (!s.write_error) s.write_error = Error{"stream reset"};
  request_service();
  changed.notify_all();
}

void Connection_core::close(std::uint64_t app_code) {
  std::lock_guard lock(mutex);
  if (finished_ || close_wanted_) return;
  close_wanted_ = app_code;
  request_service();
}

void Connection_core::abandon() {
  std::lock_guard lock(mutex);
  stop_with(Error{"connection abandoned"});
  request_service();
}

Result<void> Connection_core::wait_handshake(Clock::time_point deadline) {
  std::unique_lock lock(mutex);
  changed.wait_until(lock, deadline, [&] { return handshake_done_ || error_; });
  if (error_) return std::unexpected(*error_);
  if (handshake_done_) return {};
  return fail("handshake timed out");
}

std::optional<Error> Connection_core::error() {
  std::lock_guard lock(mutex);
  return error_;
}

std::string Connection_core::alpn() {
  std::lock_guard lock(mutex);
  return handshake_done_ ? selected_alpn(tls_) : "";
}

void Connection_core::Pending_events::deliver() const {
  if (!to) return;
  for (const auto id : readable) to->stream_readable(id);
  if (ended) to->connection_ended(*ended);
}

std::shared_ptr<Stream_state> Connection_core::find_held(std::int64_t id) {
  auto it = held_.find(id);
  return it == held_.end() ? nullptr : it->second;
}

void Connection_core::hold(const std::shared_ptr<Stream_state>& s) { held_.emplace(s->id, s); }

void Connection_core::note_readable(std::int64_t id) {
  if (!events_ || !held_.contains(id)) return;
  if (std::find(readable_.begin(), readable_.end(), id) == readable_.end()) readable_.push_back(id);
}

Connection_core::Pending_events Connection_core::take_events() {
  Pending_events p;
  if (!events_) return p;
  p.to = events_;
  p.readable.swap(readable_);
  if (finished_ && !end_told_) {
    end_told_ = true;
    p.ended = error_ ? *error_ : Error{"connection ended"};
    events_.reset();
    held_.clear();
  }
  return p;
}

void Connection_core::set_events(std::shared_ptr<Connection_events> events) {
  Pending_events now;
  {
    std::lock_guard lock(mutex);
    events_ = std::move(events);
    // Streams that came before the handler: its first news.
    for (auto& [id, s] : streams_) hold(s);
    for (auto& s : accepted_) hold(s);
    accepted_.clear();
    for (auto& [id, s] : held_) note_readable(id);
    if (finished_) {
      now = take_events();
    } else {
      request_service();
    }
  }
  now.deliver();
}

Stream_take Connection_core::take(std::int64_t id, std::vector<std::uint8_t>& into) {
  std::lock_guard lock(mutex);
  Stream_take t;
  auto s = find_held(id);
  if (!s) {
    t.ended = true;
    t.error = error_ ? *error_ : Error{"no such stream"};
    return t;
  }
  const std::size_t available = s->received.size() - s->read_pos;
  if (available > 0) {
    into.insert(into.end(), s->received.begin() + static_cast<std::ptrdiff_t>(s->read_pos), s->received.end());
    s->received.clear();
    s->read_pos = 0;
    count_read(*s, available);
    t.bytes = available;
  }
  if (s->read_error) {
    t.ended = true;
    t.error = *s->read_error;
  } else if (s->fin_received) {
    t.ended = true;
  } else if (error_) {
    t.ended = true;
    t.error = *error_;
  }
  if (t.ended) held_.erase(id);
  return t;
}

Result<void> Connection_core::send(std::int64_t id, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex);
  auto s = find_held(id);
  if (!s) s = find(id);
  if (error_) return std::unexpected(*error_);
  if (!s) return fail("stream closed");
  if (s->write_error) return std::unexpected(*s->write_error);
  if (s->fin_wanted) return fail("write on a closed stream");
  // A peer that stops reading must not make this side hold ever more of its data.
  if (s->queued - s->acked + bytes.size() > 4 * limits_.send_buffer) {
    return fail("the peer does not take what is sent on the stream");
  }
  if (bytes.empty()) return {};
  append_to_chunks(*s, bytes);
  request_service();
  return {};
}

Result<std::int64_t> Connection_core::open_stream_now() {
  std::lock_guard lock(mutex);
  if (error_) return std::unexpected(*error_);
  if (!handshake_done_) return fail("the handshake has not completed");
  std::int64_t id = -1;
  const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
  if (rv != 0) return fail(std::string("cannot open a stream: ") + ngtcp2_strerror(rv));
  auto s = std::shared_ptr<Stream_state>(new Stream_state(id));
  streams_.emplace(id, s);
  if (events_) hold(s);
  return id;
}

void Connection_core::close_stream(std::int64_t id) {
  std::lock_guard lock(mutex);
  auto s = find(id);
  if (!s || s->fin_wanted || s->closed) return;
  s->fin_wanted = true;
  request_service();
}

void Connection_core::reset_stream(std::int64_t id, std::uint64_t code) {
  std::lock_guard lock(mutex);
  auto s = find(id);
  if (!s || s->closed) return;
  s->reset_wanted = code;
  if (!s->read_error) s->read_error = Error{"stream reset"};
  if (!s->write_error) s->write_error = Error{"stream reset"};
  request_service();
}

}  // namespace trellivo::quic
