#include "server/serve.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/thread_guard.h"
#include "server/connection_session.h"
#include "server/event_writer.h"
#include "server/work_pool.h"

namespace trellivo::server {
namespace {

using namespace std::chrono_literals;

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The live sessions, for the content watcher.
class Session_registry {
 public:
  void add(const std::shared_ptr<Connection_session>& s) {
    std::lock_guard lock(mutex_);
    sessions_.emplace(s.get(), s);
  }
  void remove(Connection_session* s) {
    std::lock_guard lock(mutex_);
    sessions_.erase(s);
  }
  std::vector<std::shared_ptr<Connection_session>> all() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Connection_session>> out;
    out.reserve(sessions_.size());
    for (auto& [raw, weak] : sessions_) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<Connection_session*, std::weak_ptr<Connection_session>> sessions_;
};

// Looks at the store's content marks every push period: what any process stored since reaches
// this process's clients. One cheap read a period, whatever the number of clients.
class Content_watcher {
 public:
  Content_watcher(Store& store, Session_registry& sessions, const Server_settings& settings, Logger& log)
      : store_(store), sessions_(sessions), settings_(settings), log_(log) {
    auto marks = store_.content_marks();
    if (marks) last_ = *marks;
    thread_ = std::thread([this] { run_guarded(log_, "content watcher", [this] { run(); }); });
  }
  ~Content_watcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, settings_.push_period, [&] { return stopping_; })) {
      lock.unlock();
      tick();
      lock.lock();
    }
  }

  void tick() {
    const auto now = std::chrono::steady_clock::now();
    auto marks = store_.content_marks();
    if (!marks) {
      log_.Error("Cannot look for new content: ", marks.error());
      return;
    }
    const bool changed = *marks != last_;
    last_ = *marks;
    if (!changed && !settings_.faults.drop_after) return;
    for (auto& s : sessions_.all()) {
      if (changed) s->push_updates();
      s->drop_if_due(now);
    }
  }

  Store& store_;
  Session_registry& sessions_;
  const Server_settings& settings_;
  Logger& log_;
  Content_marks last_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void serve_connections(quic::Listener& listener, Store& store, const Server_settings& settings, Logger& log,
                       const std::atomic<bool>& stop) {
  // A stop ends every stream at once: six failed reads per client would read as faults.
  Line_writer stream_writer(
      [&log, &stop](std::string_view line) {
        if (!stop) log.writer().write_stamped(line);
      },
      [] { return std::chrono::system_clock::now(); });
  Logger stream_log(stream_writer);
  Session_registry sessions;
  Event_writer events(store, log);
  Work_pool pool(work_threads, log);
  Session_services services{store,      events,   pool, settings, log, stream_log, unix_now,
                            [&sessions](Connection_session* s) { sessions.remove(s); }};
  {
    Content_watcher watcher(store, sessions, settings, log);
    while (!stop) {
      auto connection = listener.accept(quic::Clock::now() + 250ms);
      if (!connection) continue;
      log.Info("Client connected");
      auto session = std::make_shared<Connection_session>(services, std::move(*connection));
      sessions.add(session);
      session->start();
    }
    log.Info("Stopping: closing the connections");
  }
  // Every session hears of the stop and ends on its strand; what they received is written.
  listener.stop();
  pool.drain();
}

}  // namespace trellivo::server
