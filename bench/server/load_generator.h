#pragma once
// The server's load generator: many simulated tray programs over real QUIC, each with its own
// session, UDP socket and six streams, sending activities at a given rate and keeping each one
// until a session reply's watermark confirms it, as the tray program does.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace trellivo::server_load {

struct Options {
  std::string server;           // host:port
  std::string ca_file;          // the servers' CA
  std::string database;         // --database URL of the servers: sessions made, events checked
  int clients = 100;
  double events_per_second = 100;  // all clients together
  std::chrono::seconds connect_over{10};  // first connections spread over this long
  std::chrono::seconds duration{30};      // of the whole run, from the first connection
  std::chrono::seconds storm_at{0};       // 0: none; else every client reconnects at once then
  std::chrono::seconds kill_at{0};        // 0: none; else `kill_pid` gets SIGKILL then
  pid_t kill_pid = 0;
  std::vector<pid_t> server_pids;         // sampled for CPU, memory and threads
  std::chrono::seconds idle_timeout{10};  // a vanished server is noticed after this long
  std::chrono::seconds drain_limit{60};   // after the run, for every activity to be stored
  std::uint64_t first_session = 1'000'000;
};

struct Sample {
  double at_s = 0;
  int clients_held = 0;    // with an accepted session
  std::int64_t stored = 0; // events stored so far
  std::vector<long> threads, rss_kib;
  std::vector<double> cpu_s;  // user + system seconds so far, per server
};

struct Report {
  int clients_held_max = 0;
  int clients_held_at_end = 0;  // after the drain: a client still reconnecting has unsent events
  std::int64_t sent = 0, generated = 0, stored = 0, lost = 0, duplicated = 0;
  double steady_events_per_second = 0;
  double delay_median_ms = 0, delay_p99_ms = 0;  // finished (sent) to stored (seen committed)
  // The same for the events sent while every client was held, before any storm or kill.
  double steady_delay_median_ms = 0, steady_delay_p99_ms = 0;
  double storm_absorbed_s = -1;                  // every client back with a session
  std::int64_t reconnects = 0;
  std::vector<Sample> samples;  // one a second
  std::string error;            // why the run could not be made
};

Report run(const Options& options);

}  // namespace trellivo::server_load
