#include "bench/server/load_generator.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "quic/address.h"
#include "quic/connection.h"
#include "quic/connection_core.h"
#include "quic/tls.h"
#include "server/frame_assembler.h"
#include "server/store.h"
#include "wire/TRVX/event.h"
#include "wire/TRVX/session.h"

namespace trellivo::server_load {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t client_version = 0x100030001000A;
constexpr std::array<int, 4> content_requests = {1, 2, 3, 5};  // apps, docs, favourites, tasks

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out(framing::frame_prefix_size + body.size());
  const auto prefix = framing::frame_prefix(body.size());
  std::copy(prefix.begin(), prefix.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + framing::frame_prefix_size);
  return out;
}

// Which event a stored row is: its session and start.
std::uint64_t event_key(std::uint32_t client, std::int64_t start_offset) {
  return std::uint64_t{client} << 32 | static_cast<std::uint32_t>(start_offset);
}

// What the store shows, seen every 20 ms: how many events are stored, how long each took from
// its sending to its commit, and whether one came twice.
class Store_watcher {
 public:
  Store_watcher(server::Store& store, const std::unordered_map<std::uint64_t, std::uint32_t>& clients,
                std::int64_t base_start)
      : store_(store), clients_(clients), base_start_(base_start) {
    auto last = store_.last_event();
    seq_ = last ? *last : 0;
    thread_ = std::thread([this] { run(); });
  }
  ~Store_watcher() {
    stopping_ = true;
    thread_.join();
  }

  void sent(std::uint64_t key, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    sent_at_.try_emplace(key, at);
  }
  std::int64_t stored() const { return stored_; }
  std::int64_t duplicated() const { return duplicated_; }
  // The delays of the events sent within [from, to).
  std::vector<double> delays_ms(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (const auto& [sent, ms] : delays_ms_) {
      if (sent >= from && sent < to) out.push_back(ms);
    }
    return out;
  }
  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void run() {
    while (!stopping_) {
      auto rows = store_.events_after(seq_);
      const auto seen = Clock::now();
      if (!rows) {
        std::lock_guard lock(mutex_);
        error_ = rows.error().message();
      } else {
        std::lock_guard lock(mutex_);
        for (const auto& row : *rows) {
          seq_ = row.seq;
          auto client = clients_.find(row.record.session_id);
          if (client == clients_.end()) continue;
          const auto key = event_key(client->second, row.record.event.Timestamp_s - base_start_);
          if (!seen_.insert(key).second) {
            ++duplicated_;
            continue;
          }
          ++stored_;
          if (auto at = sent_at_.find(key); at != sent_at_.end()) {
            delays_ms_.emplace_back(at->second, std::chrono::duration<double, std::milli>(seen - at->second).count());
          }
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  server::Store& store_;
  const std::unordered_map<std::uint64_t, std::uint32_t>& clients_;
  const std::int64_t base_start_;
  std::int64_t seq_ = 0;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, Clock::time_point> sent_at_;
  std::set<std::uint64_t> seen_;
  std::vector<std::pair<Clock::time_point, double>> delays_ms_;
  std::string error_;
  std::atomic<std::int64_t> stored_ = 0, duplicated_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

struct Client;

// The callback form's handler: notes what the I/O thread must look at after delivering.
class Client_events final : public quic::Connection_events {
 public:
  explicit Client_events(Client& c) : client(c) {}
  void stream_readable(std::int64_t id) override;
  void connection_ended(const quic::Error& why) override;
  Client& client;
};

struct Client {
  std::uint32_t index = 0;
  std::uint64_t session_id = 0;
  enum class State { idle, handshaking, waiting_reply, online } state = State::idle;
  int fd = -1;
  std::shared_ptr<quic::Connection_core> core;
  std::unique_ptr<quic::Connection> connection;
  std::array<std::int64_t, 6> streams{};
  std::array<server::Frame_assembler, 6> in;
  std::vector<std::int64_t> readable;
  bool ended = false;
  std::deque<std::int64_t> outstanding;  // starts (offsets) sent and not yet confirmed
  std::int64_t next_offset = 1;
  Clock::time_point due{};  // next event, or next connection attempt
  Clock::time_point online_since{};
  ngtcp2_tstamp timer_key = UINT64_MAX;
};

void Client_events::stream_readable(std::int64_t id) { client.readable.push_back(id); }
void Client_events::connection_ended(const quic::Error&) { client.ended = true; }

// One thread for every simulated client: their sockets in one epoll set, their QUIC timers and
// their own (next activity, next connection attempt) in one ordered set.
class Endpoint {
 public:
  Endpoint(const Options& o, const quic::Socket_address& remote, std::string host,
           std::vector<std::unique_ptr<Client>>& clients, Store_watcher& watcher, std::int64_t base_start)
      : o_(o), remote_(remote), host_(std::move(host)), clients_(clients), watcher_(watcher),
        base_start_(base_start) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{EPOLLIN, {.ptr = nullptr}};
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    interval_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        o.events_per_second > 0 ? o.clients / o.events_per_second : 1e9));
    const auto start = Clock::now();
    for (auto& c : clients_) {
      c->due = start + o.connect_over * c->index / std::max(1, o.clients);
      schedule(*c);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Endpoint() {
    stop_ = true;
    poke();
    thread_.join();
    for (auto& c : clients_) release(*c);
    ::close(epoll_);
    ::close(wake_);
  }

  void storm() {
    storm_requested_ = true;
    poke();
  }
  void stop_generating() { generating_ = false; }
  int held() const { return held_; }
  std::int64_t generated() const { return generated_; }
  std::int64_t sent() const { return sent_; }
  std::int64_t reconnects() const { return reconnects_; }
  // Seconds from the storm to the last client back online, once all are.
  double storm_absorbed() const { return storm_absorbed_; }

 private:
  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  void run() {
    std::array<epoll_event, 256> ready;
    std::array<std::uint8_t, 65536> buf;
    std::vector<Client*> touched;
    while (!stop_) {
      int timeout_ms = 1000;
      if (!timers_.empty()) {
        const auto now = quic::timestamp_now();
        const auto first = timers_.begin()->first;
        timeout_ms = first <= now ? 0 : static_cast<int>(std::min<ngtcp2_tstamp>((first - now) / 1'000'000 + 1, 1000));
      }
      const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), timeout_ms);
      touched.clear();
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Client*>(ready[i].data.ptr);
        if (!c) {
          std::uint64_t count;
          [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
          continue;
        }
        if (!c->core) continue;
        for (int k = 0; k < 16; ++k) {
          const auto got = ::recv(c->fd, buf.data(), buf.size(), 0);
          if (got <= 0) break;
          std::lock_guard lock(c->core->mutex);
          c->core->on_datagram(remote_, std::span(buf.data(), static_cast<std::size_t>(got)), quic::timestamp_now());
        }
        touched.push_back(c);
      }
      if (storm_requested_.exchange(false)) start_storm();
      const auto now = quic::timestamp_now();
      for (auto it = timers_.begin(); it != timers_.end() && it->first <= now; ++it) touched.push_back(it->second);
      touched.insert(touched.end(), woken_.begin(), woken_.end());
      woken_.clear();
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      for (auto* c : touched) serve(*c);
    }
  }

  void schedule(Client& c) {
    if (c.timer_key != UINT64_MAX) timers_.erase({c.timer_key, &c});
    ngtcp2_tstamp key = quic::timestamp_of(c.due);
    if (c.core) {
      std::lock_guard lock(c.core->mutex);
      key = std::min(key, c.core->expiry());
    }
    c.timer_key = key;
    timers_.emplace(key, &c);
  }

  void serve(Client& c) {
    const auto now = Clock::now();
    if (!c.core) {
      if (now >= c.due) connect(c);
      schedule(c);
      return;
    }
    quic::Connection_core::Pending_events told;
    {
      std::lock_guard lock(c.core->mutex);
      c.core->acknowledge_wake();
      c.core->on_timer(quic::timestamp_now());
      c.core->service(quic::timestamp_now());
      told = c.core->take_events();
    }
    told.deliver();
    if (c.state == Client::State::handshaking && c.core->wait_handshake(Clock::now())) open_session(c);
    for (auto id : std::exchange(c.readable, {})) read(c, id);
    if (c.ended) {
      drop(c, false);
      schedule(c);
      return;
    }
    if (c.state == Client::State::online && generating_ && now >= c.due) {
      send_event(c, c.next_offset++);
      ++generated_;
      c.due = now + interval_;
    }
    bool finished = false;
    told = {};
    {
      std::lock_guard lock(c.core->mutex);
      c.core->acknowledge_wake();
      c.core->service(quic::timestamp_now());
      finished = c.core->finished();
    }
    if (finished) {
      std::lock_guard lock(c.core->mutex);
      told = c.core->take_events();
    }
    told.deliver();
    if (c.ended) drop(c, false);
    schedule(c);
  }

  void connect(Client& c) {
    auto fail = [&] {
      release(c);
      c.due = Clock::now() + 1s;
    };
    c.fd = ::socket(remote_.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0 || ::connect(c.fd, remote_.get(), remote_.length) != 0) return fail();
    quic::Socket_address local;
    local.length = sizeof local.storage;
    ::getsockname(c.fd, local.get(), &local.length);
    auto tls = quic::new_client_session(host_, "trvx", o_.ca_file);
    if (!tls) return fail();
    quic::Transport_limits limits;
    limits.idle_timeout = o_.idle_timeout;
    limits.keep_alive = o_.idle_timeout / 3;
    auto core = quic::Connection_core::client(local, remote_, *tls, "trvx", limits, 20 * NGTCP2_SECONDS,
                                              quic::loopback_initial_rtt);
    if (!core) return fail();
    c.core = *core;
    const int fd = c.fd;
    c.core->set_send([fd](const ngtcp2_path&, std::span<const std::uint8_t> packet) {
      ::send(fd, packet.data(), packet.size(), 0);
    });
    c.core->set_wake([this, &c] { woken_.push_back(&c); });
    c.connection = std::make_unique<quic::Connection>(c.core, nullptr);
    c.connection->set_events(std::make_shared<Client_events>(c));
    epoll_event ev{EPOLLIN, {.ptr = &c}};
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
    c.state = Client::State::handshaking;
    c.due = Clock::now() + 24h;  // nothing of its own to do until its session is accepted
    c.ended = false;
    c.readable.clear();
    for (auto& in : c.in) in = server::Frame_assembler{};
    std::lock_guard lock(c.core->mutex);
    c.core->service(quic::timestamp_now());
  }

  void open_session(Client& c) {
    for (auto& id : c.streams) {
      auto s = c.connection->open_stream_now();
      if (!s) {
        c.connection->close();
        return;
      }
      id = *s;
    }
    TRVX::Reconnect_req request;
    request.Session_id = c.session_id;
    request.Client_type = "Windows";
    request.Client_version = client_version;
    request.Hardware_id = "load-" + std::to_string(c.index);
    (void)c.connection->send(c.streams[0], frame(*request.MarshalBinary()));
    c.state = Client::State::waiting_reply;
  }

  void read(Client& c, std::int64_t id) {
    const auto index = static_cast<std::size_t>(id / 4);
    if (id % 4 != 0 || index >= c.in.size()) return;
    auto& in = c.in[index];
    (void)c.connection->take(id, in.input());
    while (auto body = in.next()) {
      if (index != 0 || c.state != Client::State::waiting_reply) continue;  // content and pushes: taken
      TRVX::Session reply;
      if (!reply.Unmarshal(*body) || reply.Id == 0) {
        c.connection->close();
        return;
      }
      // What the watermark confirms is stored; the rest goes again, as the tray program does.
      const auto confirmed = reply.Last_act_update_tstp - base_start_;
      while (!c.outstanding.empty() && c.outstanding.front() <= confirmed) c.outstanding.pop_front();
      for (const auto offset : c.outstanding) send_event(c, offset, false);
      const std::uint8_t empty[] = {0x7F};
      for (const int s : content_requests) (void)c.connection->send(c.streams[static_cast<std::size_t>(s)], frame(empty));
      c.state = Client::State::online;
      c.online_since = Clock::now();
      c.due = c.online_since + std::chrono::duration_cast<Clock::duration>(interval_ * jitter_(random_));
      ++held_;
      if (storm_started_ != Clock::time_point{} && c.online_since > storm_started_ && ++back_after_storm_ == storm_size_) {
        storm_absorbed_ = std::chrono::duration<double>(c.online_since - storm_started_).count();
      }
    }
    in.compact();
  }

  void send_event(Client& c, std::int64_t offset, bool fresh = true) {
    TRVX::Event e;
    e.Timestamp_s = base_start_ + offset;
    e.Duration_s = 5;
    e.End_s = e.Timestamp_s + 5;
    e.Object_type = 3;
    e.App_cat_nb = 5;
    e.App_name = "Editor";
    e.Doc_name = "load-" + std::to_string(c.index) + "-" + std::to_string(offset);
    if (fresh) {
      c.outstanding.push_back(offset);
      watcher_.sent(event_key(c.index, offset), Clock::now());
    }
    if (c.connection->send(c.streams[0], frame(*e.MarshalBinary()))) ++sent_;
  }

  void start_storm() {
    storm_started_ = Clock::now();
    storm_size_ = 0;
    back_after_storm_ = 0;
    storm_absorbed_ = -1;
    for (auto& c : clients_) {
      if (c->state != Client::State::online) continue;
      ++storm_size_;
      c->connection->close();
      c->due = storm_started_;
    }
  }

  void drop(Client& c, bool) {
    if (c.state == Client::State::online) --held_;
    const bool storm = storm_started_ != Clock::time_point{} && seconds_since(storm_started_) < 1;
    release(c);
    ++reconnects_;
    // After a storm every client comes back at once; otherwise within a second, as restarts do.
    c.due = Clock::now() + (storm ? 0ms : std::chrono::milliseconds(std::uniform_int_distribution(0, 1000)(random_)));
  }

  void release(Client& c) {
    if (c.fd >= 0) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    }
    if (c.core) {
      std::lock_guard lock(c.core->mutex);
      c.core->set_send({});
      c.core->set_wake({});
    }
    c.connection.reset();
    c.core.reset();
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.state = Client::State::idle;
    c.ended = false;
    c.readable.clear();
    woken_.erase(std::remove(woken_.begin(), woken_.end(), &c), woken_.end());
  }

  const Options& o_;
  quic::Socket_address remote_;
  std::string host_;
  std::vector<std::unique_ptr<Client>>& clients_;
  Store_watcher& watcher_;
  const std::int64_t base_start_;
  Clock::duration interval_{};
  int epoll_ = -1, wake_ = -1;
  std::set<std::pair<ngtcp2_tstamp, Client*>> timers_;
  std::vector<Client*> woken_;
  std::mt19937 random_{std::random_device{}()};
  std::uniform_real_distribution<double> jitter_{0.0, 1.0};
  std::atomic<int> held_ = 0;
  std::atomic<std::int64_t> generated_ = 0, sent_ = 0, reconnects_ = 0;
  std::atomic<bool> storm_requested_ = false, generating_ = true, stop_ = false;
  Clock::time_point storm_started_{};
  int storm_size_ = 0, back_after_storm_ = 0;
  std::atomic<double> storm_absorbed_ = -1;
  std::thread thread_;
};

struct Process_figures {
  long threads = 0, rss_kib = 0;
  double cpu_s = 0;
};

Process_figures figures_of(pid_t pid) {
  Process_figures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) f.threads = std::stol(line.substr(8));
    if (line.starts_with("VmRSS:")) f.rss_kib = std::stol(line.substr(6));
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    f.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return f;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

Report run(const Options& o) {
  Report report;
  auto fail = [&](std::string why) {
    report.error = std::move(why);
    return report;
  };
  auto where = server::parse_database_url(o.database);
  if (!where) return fail(where.error().message());
  auto store = server::open_store(*where);
  if (!store) return fail("cannot open the database: " + store.error().message());
  auto address = quic::split_host_port(o.server);
  if (!address) return fail(address.error().message());
  auto remote = quic::resolve_udp(*address);
  if (!remote) return fail(remote.error().message());

  std::vector<std::unique_ptr<Client>> clients;
  std::unordered_map<std::uint64_t, std::uint32_t> by_session;
  for (int i = 0; i < o.clients; ++i) {
    auto id = (*store)->create_session(server::Stored_session{});
    if (!id) return fail("cannot create a session: " + id.error().message());
    auto c = std::make_unique<Client>();
    c->index = static_cast<std::uint32_t>(i);
    c->session_id = *id;
    by_session.emplace(*id, c->index);
    clients.push_back(std::move(c));
  }
  // Starts well before now, so a resent activity is never confused with another run's.
  const std::int64_t base_start = static_cast<std::int64_t>(std::time(nullptr)) - 100'000'000;

  Store_watcher watcher(**store, by_session, base_start);
  const auto start = Clock::now();
  Clock::time_point steady_start{}, steady_end{};
  {
    Sample idle;  // the servers before any client
    for (const auto pid : o.server_pids) {
      const auto f = figures_of(pid);
      idle.threads.push_back(f.threads);
      idle.rss_kib.push_back(f.rss_kib);
      idle.cpu_s.push_back(f.cpu_s);
    }
    report.samples.push_back(idle);
  }
  {
    Endpoint endpoint(o, *remote, address->host, clients, watcher, base_start);
    bool stormed = false, killed = false;
    Clock::time_point window_end{};
    std::int64_t stored_at_window_start = -1;
    Clock::time_point window_start{};
    for (int second = 1;; ++second) {
      std::this_thread::sleep_until(start + std::chrono::seconds(second));
      const auto elapsed = std::chrono::seconds(second);
      Sample s;
      s.at_s = seconds_since(start);
      s.clients_held = endpoint.held();
      s.stored = watcher.stored();
      for (const auto pid : o.server_pids) {
        const auto f = figures_of(pid);
        s.threads.push_back(f.threads);
        s.rss_kib.push_back(f.rss_kib);
        s.cpu_s.push_back(f.cpu_s);
      }
      report.clients_held_max = std::max(report.clients_held_max, s.clients_held);
      report.samples.push_back(s);
      // The steady window: from everyone connected to the run's end, before any storm or kill.
      if (stored_at_window_start < 0 && s.clients_held == o.clients) {
        stored_at_window_start = s.stored;
        window_start = Clock::now();
      }
      if (o.storm_at.count() > 0 && !stormed && elapsed >= o.storm_at) {
        stormed = true;
        if (window_end == Clock::time_point{}) window_end = Clock::now();
        if (stored_at_window_start >= 0 && report.steady_events_per_second == 0) {
          report.steady_events_per_second =
              static_cast<double>(s.stored - stored_at_window_start) / seconds_since(window_start);
        }
        endpoint.storm();
      }
      if (o.kill_at.count() > 0 && !killed && elapsed >= o.kill_at && o.kill_pid > 0) {
        killed = true;
        if (window_end == Clock::time_point{}) window_end = Clock::now();
        ::kill(o.kill_pid, SIGKILL);
      }
      if (elapsed >= o.duration) {
        if (window_end == Clock::time_point{}) window_end = Clock::now();
        if (stored_at_window_start >= 0 && report.steady_events_per_second == 0) {
          report.steady_events_per_second =
              static_cast<double>(s.stored - stored_at_window_start) / seconds_since(window_start);
        }
        endpoint.stop_generating();
        break;
      }
    }
    // Every activity made must reach the store: clients of a vanished server reconnect and send
    // what their watermark does not confirm.
    const auto drain_end = Clock::now() + o.drain_limit;
    while (watcher.stored() < endpoint.generated() && Clock::now() < drain_end) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);  // a late duplicate shows now or never
    report.clients_held_at_end = endpoint.held();
    report.generated = endpoint.generated();
    report.sent = endpoint.sent();
    report.reconnects = endpoint.reconnects();
    report.storm_absorbed_s = endpoint.storm_absorbed();
    steady_start = window_start;
    steady_end = window_end;
  }
  report.stored = watcher.stored();
  report.duplicated = watcher.duplicated();
  report.lost = report.generated - report.stored;
  const auto all = watcher.delays_ms(start, Clock::time_point::max());
  report.delay_median_ms = percentile(all, 0.5);
  report.delay_p99_ms = percentile(all, 0.99);
  if (steady_start != Clock::time_point{}) {
    const auto steady = watcher.delays_ms(steady_start, steady_end);
    report.steady_delay_median_ms = percentile(steady, 0.5);
    report.steady_delay_p99_ms = percentile(steady, 0.99);
  }
  if (auto e = watcher.error(); !e.empty()) report.error = "reading the store: " + e;
  return report;
}

}  // namespace trellivo::server_load
