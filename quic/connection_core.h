#pragma once
// One QUIC connection: the ngtcp2 state, its TLS session and its streams. Every ngtcp2 call is made
// by the connection's I/O thread while it holds `mutex`; application threads only queue requests
// under the same mutex, wake the I/O thread and wait on `changed`.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quic/address.h"
#include "quic/connection_events.h"
#include "quic/error.h"

namespace trellivo::quic {

// A small first RTT estimate lets data flow at once on loopback instead of being paced as if the
// peer were 333 ms away; real links keep ngtcp2's default.
inline constexpr ngtcp2_duration loopback_initial_rtt = 10 * NGTCP2_MILLISECONDS;

ngtcp2_tstamp timestamp_now();
ngtcp2_tstamp timestamp_of(Clock::time_point t);

struct Transport_limits {
  std::uint64_t stream_window = 256 * 1024;
  std::uint64_t connection_window = 1024 * 1024;
  std::uint64_t send_buffer = 256 * 1024;  // unacknowledged bytes a writer may queue per stream
  std::uint64_t peer_streams_bidi = 0;     // streams the peer may open (refilled as they close)
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(100);
  std::chrono::nanoseconds keep_alive{0};  // 0: none
};

struct Stream_state {
  explicit Stream_state(std::int64_t stream_id) : id(stream_id) {}
  const std::int64_t id;

  std::vector<std::uint8_t> received;
  std::size_t read_pos = 0;
  bool fin_received = false;
  std::optional<Error> read_error;
  std::uint64_t unreturned_credit = 0;

  // Sent bytes stay in place until acknowledged: ngtcp2 keeps pointers into them.
  std::deque<std::vector<std::uint8_t>> chunks;
  std::uint64_t chunks_base = 0;
  std::uint64_t queued = 0;
  std::uint64_t sent = 0;
  std::uint64_t acked = 0;
  bool fin_wanted = false;
  bool fin_sent = false;
  std::optional<Error> write_error;
  std::optional<std::uint64_t> reset_wanted;
  bool closed = false;

  bool has_unsent() const { return sent < queued || (fin_wanted && !fin_sent); }
};

class Connection_core {
 public:
  // What the callback form has to tell its handler; delivered without `mutex` held.
  struct Pending_events {
    std::shared_ptr<Connection_events> to;
    std::vector<std::int64_t> readable;
    std::optional<Error> ended;
    void deliver() const;
  };

  struct Server_hooks {
    std::function<void(const ngtcp2_cid&)> add_cid;
    std::function<void(const ngtcp2_cid&)> remove_cid;
    std::function<void()> handshake_completed;
  };

  ~Connection_core();

  // Both built on the I/O thread's side before it starts.
  static Result<std::shared_ptr<Connection_core>> client(const Socket_address& local,
                                                          const Socket_address& remote,
                                                          gnutls_session_t tls,
                                                          const std::string& alpn,
                                                          const Transport_limits& limits,
                                                          ngtcp2_duration handshake_timeout,
                                                          ngtcp2_duration initial_rtt);
  static Result<std::shared_ptr<Connection_core>> server(const Socket_address& local,
                                                          const Socket_address& remote,
                                                          const ngtcp2_pkt_hd& initial,
                                                          gnutls_session_t tls,
                                                          const std::string& alpn,
                                                          const Transport_limits& limits,
                                                          Server_hooks hooks,
                                                          const ngtcp2_cid& scid);

  // I/O thread, with `mutex` held.
  using Send = std::function<void(const ngtcp2_path&, std::span<const std::uint8_t>)>;
  void on_datagram(const Socket_address& from, std::span<const std::uint8_t> data, ngtcp2_tstamp now);
  void on_timer(ngtcp2_tstamp now);
  void service(ngtcp2_tstamp now);  // queued requests, returned credit, then outgoing packets
  ngtcp2_tstamp expiry() const;
  bool finished() const { return finished_; }
  void set_send(Send send) { send_ = std::move(send); }
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
  void end(Error why);  // without telling the peer
  // Tells the peer at once that the connection is closed, then ends it: for an owner whose I/O
  // thread stops, so that the peer need not wait for its idle limit.
  void close_at_once(Error why, ngtcp2_tstamp now);
  void acknowledge_wake() { wake_pending_ = false; }
  // What happened since the last call, for the callback form's handler (after `ended` the
  // handler is let go, so that it and the connection do not keep each other alive).
  Pending_events take_events();

  // Application threads.
  Result<std::shared_ptr<Stream_state>> open_stream(Clock::time_point deadline);
  Result<std::shared_ptr<Stream_state>> accept_stream(Clock::time_point deadline);
  Result<std::size_t> read(Stream_state& s, std::span<std::uint8_t> into);
  Result<std::size_t> write(Stream_state& s, std::span<const std::uint8_t> bytes);
  void close_stream(Stream_state& s);
  void reset_stream(Stream_state& s, std::uint64_t code);
  void close(std::uint64_t app_code = 0);
  void abandon();
  // Waits until the handshake completes or the connection ends.
  Result<void> wait_handshake(Clock::time_point deadline);
  std::optional<Error> error();
  std::string alpn();

  // The callback form (any thread; none of these waits).
  void set_events(std::shared_ptr<Connection_events> events);
  Stream_take take(std::int64_t id, std::vector<std::uint8_t>& into);
  Result<void> send(std::int64_t id, std::span<const std::uint8_t> bytes);
  Result<std::int64_t> open_stream_now();
  void close_stream(std::int64_t id);
  void reset_stream(std::int64_t id, std::uint64_t code);

  std::mutex mutex;
  std::condition_variable changed;

 private:
  friend struct Core_callbacks;
  Connection_core() = default;
  Result<void> finish_setup(gnutls_session_t tls);
  void request_service();  // with `mutex` held
  void stop_with(Error why);
  void close_with(const ngtcp2_connection_close_error& ccerr, Error why, ngtcp2_tstamp now);
  void flush(ngtcp2_tstamp now);
  void return_credit();
  void open_waiting_streams();
  Error peer_close_error();
  void handle_fatal(int rv, ngtcp2_tstamp now);
  void on_handshake_completed();
  std::shared_ptr<Stream_state> find(std::int64_t id);
  std::shared_ptr<Stream_state> find_held(std::int64_t id);
  void note_readable(std::int64_t id);
  void hold(const std::shared_ptr<Stream_state>& s);
  void append_to_chunks(Stream_state& s, std::span<const std::uint8_t> bytes);
  void count_read(Stream_state& s, std::size_t n);

  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  Socket_address local_, remote_;
  ngtcp2_path path_{};
  bool is_server_ = false;
  std::string alpn_;
  Transport_limits limits_;
  Server_hooks hooks_;
  Send send_;
  std::function<void()> wake_;
  bool wake_pending_ = false;

  std::map<std::int64_t, std::shared_ptr<Stream_state>> streams_;
  std::deque<std::shared_ptr<Stream_state>> accepted_;
  struct Open_ticket {
    std::shared_ptr<Stream_state> stream;
    bool abandoned = false;
  };
  std::deque<std::shared_ptr<Open_ticket>> opens_;
  std::uint64_t connection_credit_ = 0;
  std::optional<std::uint64_t> close_wanted_;
  bool handshake_done_ = false;
  bool finished_ = false;
  std::optional<Error> error_;

  // The callback form: its handler, the streams it reads until it has taken their end, and the
  // streams with news it has not been told yet.
  std::shared_ptr<Connection_events> events_;
  std::map<std::int64_t, std::shared_ptr<Stream_state>> held_;
  std::vector<std::int64_t> readable_;
  bool end_told_ = false;
};

}  // namespace trellivo::quic
