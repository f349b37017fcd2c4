#include "quic/dial.h"

#include <array>
#include <thread>

#include "quic/connection_core.h"
#include "quic/tls.h"
#include "quic/udp_poller.h"

namespace trellivo::quic {
namespace {

// The client's I/O thread: sleeps until a datagram, a request or the connection's next timer.
class Client_driver {
 public:
  Client_driver(std::shared_ptr<Connection_core> core, Udp_poller poller)
      : core_(std::move(core)), poller_(std::move(poller)) {
    core_->set_send([this](const ngtcp2_path&, std::span<const std::uint8_t> packet) {
      poller_.send(packet, nullptr);
    });
    core_->set_wake([this] { poller_.wake(); });
    thread_ = std::thread([this] { run(); });
  }

  ~Client_driver() {
    {
      std::lock_guard lock(core_->mutex);
      stopping_ = true;
    }
    poller_.wake();
    thread_.join();
    std::lock_guard lock(core_->mutex);
    core_->set_wake({});
    core_->set_send({});
  }

 private:
  void run() {
    std::array<std::uint8_t, 65536> buf;
    std::unique_lock lock(core_->mutex);
    core_->service(timestamp_now());
    while (!stopping_) {
      // A closed connection still serves its final close request before the thread ends.
      const ngtcp2_tstamp until = core_->expiry();
      lock.unlock();
      const auto ready = poller_.wait(until);
      lock.lock();
      if (ready.woken) {
        poller_.drain_wake();
        core_->acknowledge_wake();
      }
      if (ready.datagram) {
        Socket_address from;
        for (int i = 0; i < 64; ++i) {
          const std::size_t n = poller_.receive(buf, from);
          if (n == 0) break;
          core_->on_datagram(from, std::span(buf.data(), n), timestamp_now());
        }
      }
      const ngtcp2_tstamp now = timestamp_now();
      core_->on_timer(now);
      core_->service(now);
    }
  }

  std::shared_ptr<Connection_core> core_;
  Udp_poller poller_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

Dial_options Dial_options::product_defaults() {
  Dial_options o;
  o.extra_ca_file = extra_ca_file_from_environment();
  return o;
}

Result<std::unique_ptr<Connection>> dial(std::string_view address, std::string_view alpn,
                                         Clock::time_point deadline, const Dial_options& options) {
  auto where = split_host_port(address);
  if (!where) return std::unexpected(where.error());
  auto remote = resolve_udp(*where);
  if (!remote) return std::unexpected(remote.error());
  auto poller = Udp_poller::connect_to(*remote);
  if (!poller) return std::unexpected(poller.error());
  auto tls = new_client_session(where->host, std::string(alpn), options.extra_ca_file);
  if (!tls) return std::unexpected(tls.error());

  Transport_limits limits;
  limits.idle_timeout = options.idle_timeout;
  limits.keep_alive = options.keep_alive;
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    gnutls_deinit(*tls);
    return fail("handshake timed out");
  }
  auto core = Connection_core::client(
      poller->local(), *remote, *tls, std::string(alpn), limits,
      static_cast<ngtcp2_duration>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count()),
      options.initial_rtt ? static_cast<ngtcp2_duration>(options.initial_rtt->count())
      : remote->is_loopback() ? loopback_initial_rtt
                              : 0);
  if (!core) return std::unexpected(core.error());
  auto driver = std::shared_ptr<Client_driver>(new Client_driver(*core, std::move(*poller)));
  auto connection = std::make_unique<Connection>(*core, driver);
  if (auto ok = (*core)->wait_handshake(deadline); !ok) {
    std::lock_guard lock((*core)->mutex);
    (*core)->end(ok.error());
    return std::unexpected(ok.error());
  }
  return connection;
}

}  // namespace trellivo::quic
