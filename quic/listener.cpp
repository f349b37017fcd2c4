#include "quic/listener.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quic/connection_core.h"
#include "quic/tls.h"
#include "quic/udp_poller.h"

namespace trellivo::quic {
namespace {

constexpr std::size_t server_cid_length = 18;

std::string cid_key(const std::uint8_t* data, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace

class Listener::Impl {
 public:
  Impl(Udp_poller poller, Server_credentials credentials, Listen_options options)
      : poller_(std::move(poller)), credentials_(std::move(credentials)), options_(std::move(options)) {
    thread_ = std::thread([this] { run(); });
  }

  ~Impl() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    poller_.wake();
    thread_.join();
    // Clients learn of the stop now, not at their idle limit; handlers learn it too.
    const ngtcp2_tstamp now = timestamp_now();
    for (auto& [raw, entry] : cores_) {
      Connection_core::Pending_events told;
      {
        std::lock_guard lock(entry.core->mutex);
        entry.core->close_at_once(Error{"server stopped"}, now);
        entry.core->set_wake({});
        entry.core->set_send({});
        told = entry.core->take_events();
      }
      told.deliver();
    }
    cores_.clear();
    timers_.clear();
    std::lock_guard lock(mutex_);
    accepted_.clear();
    woken_.clear();
    accepted_changed_.notify_all();
  }

  Result<std::unique_ptr<Connection>> accept(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    accepted_changed_.wait_until(lock, deadline, [&] { return !accepted_.empty() || stopping_; });
    if (accepted_.empty()) return fail(stopping_ ? "server stopped" : "no connection before the deadline");
    auto core = accepted_.front();
    accepted_.pop_front();
    return std::make_unique<Connection>(core, nullptr);
  }

  std::uint16_t port() const { return poller_.local().port(); }

  std::size_t connection_count() {
    std::lock_guard lock(mutex_);
    return live_;
  }

 private:
  struct Entry {
    std::shared_ptr<Connection_core> core;
    ngtcp2_tstamp expiry = UINT64_MAX;  // its key in `timers_`
  };

  // Each round serves only the connections that had a datagram, a request or a due timer, so a
  // round costs the same with ten connections as with ten thousand.
  void run() {
    std::array<std::uint8_t, 65536> buf;
    std::vector<Connection_core*> touched;
    for (;;) {
      const ngtcp2_tstamp until = timers_.empty() ? UINT64_MAX : timers_.begin()->first;
      const auto ready = poller_.wait(until);
      touched.clear();
      // The wake-up is taken before the list: a request made after this point writes the eventfd
      // again and is seen in the next round, never lost between the two.
      if (ready.woken) poller_.drain_wake();
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        touched.swap(woken_);
      }
      if (ready.datagram) {
        Socket_address from;
        for (int i = 0; i < 256; ++i) {
          const std::size_t n = poller_.receive(buf, from);
          if (n == 0) break;
          if (auto* core = route(std::span(buf.data(), n), from)) touched.push_back(core);
        }
      }
      const ngtcp2_tstamp now = timestamp_now();
      for (auto it = timers_.begin(); it != timers_.end() && it->first <= now; ++it) touched.push_back(it->second);
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      for (auto* raw : touched) serve(raw, now);
    }
  }

  void serve(Connection_core* raw, ngtcp2_tstamp now) {
    auto found = cores_.find(raw);
    if (found == cores_.end()) return;  // ended in this round already
    auto& entry = found->second;
    Connection_core::Pending_events told;
    bool finished = false;
    ngtcp2_tstamp expiry = UINT64_MAX;
    {
      std::lock_guard lock(entry.core->mutex);
      entry.core->acknowledge_wake();
      entry.core->on_timer(now);
      entry.core->service(now);
      told = entry.core->take_events();
      finished = entry.core->finished();
      expiry = entry.core->expiry();
    }
    told.deliver();
    timers_.erase({entry.expiry, raw});
    if (finished) {
      forget(*raw);
      cores_.erase(found);
      std::lock_guard lock(mutex_);
      --live_;
      return;
    }
    entry.expiry = expiry;
    if (expiry != UINT64_MAX) timers_.emplace(expiry, raw);
  }

  Connection_core* route(std::span<const std::uint8_t> packet, const Socket_address& from) {
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), server_cid_length) != 0) return nullptr;
    if (auto it = by_cid_.find(cid_key(vc.dcid, vc.dcidlen)); it != by_cid_.end()) {
      auto core = it->second;
      std::lock_guard lock(core->mutex);
      core->on_datagram(from, packet, timestamp_now());
      return core.get();
    }
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return nullptr;
    auto core = start_connection(hd, from);
    if (!core) return nullptr;
    std::lock_guard lock(core->mutex);
    core->on_datagram(from, packet, timestamp_now());
    return core.get();
  }

  std::shared_ptr<Connection_core> start_connection(const ngtcp2_pkt_hd& hd, const Socket_address& from) {
    auto tls = new_server_session(credentials_, options_.alpn);
    if (!tls) return nullptr;
    Transport_limits limits;
    limits.idle_timeout = options_.idle_timeout;
    limits.peer_streams_bidi = options_.streams_per_connection;
    ngtcp2_cid scid{};
    scid.datalen = server_cid_length;
    gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);

    auto owner = std::shared_ptr<std::weak_ptr<Connection_core>>(new std::weak_ptr<Connection_core>());
    Connection_core::Server_hooks hooks;
    hooks.add_cid = [this, owner](const ngtcp2_cid& cid) {
      if (auto c = owner->lock()) remember(cid_key(cid.data, cid.datalen), c);
    };
    hooks.remove_cid = [this](const ngtcp2_cid& cid) { by_cid_.erase(cid_key(cid.data, cid.datalen)); };
    hooks.handshake_completed = [this, owner] {
      if (auto c = owner->lock()) {
        std::lock_guard lock(mutex_);
        accepted_.push_back(c);
        accepted_changed_.notify_all();
      }
    };
    auto core = Connection_core::server(poller_.local(), from, hd, *tls, options_.alpn, limits,
                                        std::move(hooks), scid);
    if (!core) return nullptr;
    *owner = *core;
    (*core)->set_send([this](const ngtcp2_path& path, std::span<const std::uint8_t> packet) {
      Socket_address to;
      std::memcpy(&to.storage, path.remote.addr, path.remote.addrlen);
      to.length = path.remote.addrlen;
      poller_.send(packet, &to);
    });
    // A request from another thread puts the connection on the next round's list.
    (*core)->set_wake([this, raw = core->get()] {
      {
        std::lock_guard lock(mutex_);
        woken_.push_back(raw);
      }
      poller_.wake();
    });
    remember(cid_key(scid.data, scid.datalen), *core);
    remember(cid_key(hd.dcid.data, hd.dcid.datalen), *core);
    cores_.emplace(core->get(), Entry{*core});
    std::lock_guard lock(mutex_);
    ++live_;
    return *core;
  }

  void remember(const std::string& key, const std::shared_ptr<Connection_core>& core) {
    by_cid_[key] = core;
    keys_of_[core.get()].insert(key);
  }

  void forget(Connection_core& core) {
    for (const auto& key : keys_of_[&core]) {
      if (auto it = by_cid_.find(key); it != by_cid_.end() && it->second.get() == &core) by_cid_.erase(it);
    }
    keys_of_.erase(&core);
  }

  Udp_poller poller_;
  Server_credentials credentials_;
  Listen_options options_;
  // Owned by the I/O thread.
  std::unordered_map<Connection_core*, Entry> cores_;
  std::set<std::pair<ngtcp2_tstamp, Connection_core*>> timers_;
  std::unordered_map<std::string, std::shared_ptr<Connection_core>> by_cid_;
  std::unordered_map<const Connection_core*, std::set<std::string>> keys_of_;

  std::mutex mutex_;
  std::condition_variable accepted_changed_;
  std::deque<std::shared_ptr<Connection_core>> accepted_;
  std::vector<Connection_core*> woken_;
  std::size_t live_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

Result<std::unique_ptr<Listener>> Listener::listen(std::string_view address, const Listen_options& options) {
  auto where = split_host_port(address);
  if (!where) return std::unexpected(where.error());
  auto local = resolve_udp(*where);
  if (!local) return std::unexpected(local.error());
  auto credentials = Server_credentials::load(options.certificate_file, options.key_file);
  if (!credentials) return std::unexpected(credentials.error());
  auto poller = Udp_poller::bind_to(*local, options.share_port);
  if (!poller) return std::unexpected(poller.error());
  return std::unique_ptr<Listener>(
      new Listener(std::make_unique<Impl>(std::move(*poller), std::move(*credentials), options)));
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;

Result<std::unique_ptr<Connection>> Listener::accept(Clock::time_point deadline) {
  return impl_->accept(deadline);
}

std::uint16_t Listener::port() const { return impl_->port(); }

std::size_t Listener::connection_count() const { return impl_->connection_count(); }

void Listener::stop() { impl_->stop(); }

}  // namespace trellivo::quic
