#include "server/serve.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <list>
#include <thread>

#include "server/connection_session.h"

namespace trellivo::server {
namespace {

using namespace std::chrono_literals;

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

void serve_connection(quic::Connection& connection, Store& store, const Server_settings& settings, Logger& log,
                      const std::atomic<bool>& stopping) {
  // A stop ends every stream at once: six failed reads per client would read as faults.
  Line_writer stream_writer(
      [&log, &stopping](std::string_view line) {
        if (!stopping) log.writer().write_stamped(line);
      },
      [] { return std::chrono::system_clock::now(); });
  Logger stream_log(stream_writer);
  Connection_session session(store, settings, log, stream_log, unix_now, [&connection] { connection.close(); });
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::list<std::unique_ptr<quic::Stream>> streams;
  std::vector<std::thread> workers;

  std::thread pusher([&] {
    std::unique_lock lock(mutex);
    const auto started = std::chrono::steady_clock::now();
    while (!done) {
      if (settings.faults.drop_after && std::chrono::steady_clock::now() - started >= *settings.faults.drop_after) {
        log.Info("Dropping the connection, as configured");
        connection.abandon();
        return;
      }
      ended.wait_for(lock, settings.push_period);
      if (done) return;
      lock.unlock();
      session.push_updates();
      lock.lock();
    }
  });

  int served = 0;
  while (served < stream_count) {
    auto stream = connection.accept_stream(quic::Clock::now() + 1s);
    if (!stream) {
      if (connection.error()) break;
      continue;
    }
    const auto id = (*stream)->id();
    if (id % 4 != 0 || id / 4 >= stream_count) {
      (*stream)->reset();
      continue;
    }
    auto& s = *streams.emplace_back(std::move(*stream));
    workers.emplace_back([&session, &s, role = static_cast<Stream_role>(id / 4)] { session.serve(role, s); });
    ++served;
  }
  for (auto& w : workers) w.join();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  pusher.join();
  if (auto e = connection.error()) log.Info("Connection ended: ", *e);
}

void serve_connections(quic::Listener& listener, Store& store, const Server_settings& settings, Logger& log,
                       const std::atomic<bool>& stop) {
  std::list<std::thread> connections;
  while (!stop) {
    auto connection = listener.accept(quic::Clock::now() + 250ms);
    if (!connection) continue;
    log.Info("Client connected");
    connections.emplace_back(
        [&store, &settings, &log, &stop, c = std::shared_ptr<quic::Connection>(std::move(*connection))] {
          serve_connection(*c, store, settings, log, stop);
        });
  }
  log.Info("Stopping: closing the connections");
  listener.stop();
  for (auto& t : connections) t.join();
}

}  // namespace trellivo::server
