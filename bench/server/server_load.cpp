// server_load: the reference server under load. Starts its own servers (one, or several sharing
// one UDP port) on SQLite or on a private PostgreSQL cluster, holds N simulated clients against
// them, and prints what they held, how fast events were stored, the servers' CPU, memory and
// threads, and whether every activity was stored exactly once.
//
//   server_load --server-program PATH [--store sqlite|postgresql] [--servers K] [--clients N]
//               [--rate EVENTS_PER_SECOND] [--connect-over S] [--duration S] [--storm-at S]
//               [--kill-at S] [--idle-timeout S] [--drain S] [--keep] [--check]
//
// --check: exit status 1 unless every activity was stored exactly once, every client got a
// session and the servers' thread counts stayed flat while clients connected.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/server/load_generator.h"
#include "server/pki.h"
#include "tests/support/postgres_cluster.h"

namespace {

using namespace trellivo;
using namespace std::chrono_literals;

int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

pid_t start_server(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, 1);
  ::dup2(out, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  _exit(127);
}

bool wait_for_line(const std::string& log, const std::string& text, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(log);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    if (all.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  bool check = false;
  bool keep = false;  // the run's folder (server logs) stays
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (a == "--keep") {
      keep = true;
    } else if (a.starts_with("--") && i + 1 < argc) {
      opt[a.substr(2)] = argv[++i];
    } else {
      std::cerr << "unexpected argument: " << a << "\n";
      return 2;
    }
  }
  auto number = [&](const char* name, double fallback) {
    return opt.contains(name) ? std::stod(opt.at(name)) : fallback;
  };
  if (!opt.contains("server-program")) {
    std::cerr << "usage: server_load --server-program PATH [--store sqlite|postgresql] [--servers K] ...\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const std::string store_kind = opt.contains("store") ? opt.at("store") : "sqlite";
  const int servers = static_cast<int>(number("servers", 1));

  char pattern[] = "/tmp/trellivo-load-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  std::string database = "sqlite:" + dir + "/server.db";
  if (store_kind == "postgresql") {
    auto* cluster = test_support::Postgres_cluster::shared(/*durable=*/true);
    if (!cluster) {
      std::cout << "skipped: " << test_support::Postgres_cluster::why_not() << "\n";
      std::filesystem::remove_all(dir);
      return 77;
    }
    database = cluster->create_database("load");
  }
  auto pki = server::ensure_pki(dir, {"localhost", "127.0.0.1"});
  if (!pki) {
    std::cerr << "cannot make the certificates: " << pki.error().message() << "\n";
    return 1;
  }
  const int port = free_udp_port();
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  std::vector<pid_t> pids;
  for (int k = 0; k < servers; ++k) {
    const std::string log = dir + "/server-" + std::to_string(k) + ".log";
    std::vector<std::string> args{opt.at("server-program"), "--data", dir, "--database", database, "serve",
                                  "--listen", listen, "--cert", pki->server.certificate, "--key", pki->server.key};
    if (servers > 1) args.push_back("--share-port");
    pids.push_back(start_server(args, log));
    if (!wait_for_line(log, "Listening on", 60s)) {
      std::cerr << "server " << k << " did not start; its log is in " << log << "\n";
      for (auto p : pids) ::kill(p, SIGKILL);
      return 1;
    }
  }

  server_load::Options o;
  o.server = listen;
  o.ca_file = pki->ca_certificate;
  o.database = database;
  o.clients = static_cast<int>(number("clients", 100));
  o.events_per_second = number("rate", o.clients / 10.0);
  o.connect_over = std::chrono::seconds(static_cast<int>(number("connect-over", 10)));
  o.duration = std::chrono::seconds(static_cast<int>(number("duration", 30)));
  o.storm_at = std::chrono::seconds(static_cast<int>(number("storm-at", 0)));
  o.kill_at = std::chrono::seconds(static_cast<int>(number("kill-at", 0)));
  o.idle_timeout = std::chrono::seconds(static_cast<int>(number("idle-timeout", 10)));
  o.drain_limit = std::chrono::seconds(static_cast<int>(number("drain", 60)));
  o.server_pids = pids;
  if (o.kill_at.count() > 0) o.kill_pid = pids.front();
  const auto report = server_load::run(o);

  std::vector<long> idle_threads, loaded_threads;
  if (!report.samples.empty()) {
    idle_threads = report.samples.front().threads;
    loaded_threads = report.samples.front().threads;
    for (const auto& s : report.samples) {
      if (s.clients_held == report.clients_held_max) {
        loaded_threads = s.threads;
        break;
      }
    }
  }
  std::printf("store %s, %d server process(es), %d clients, %.0f events/s asked\n", store_kind.c_str(), servers,
              o.clients, o.events_per_second);
  std::printf("%6s %8s %9s", "second", "held", "stored");
  for (int k = 0; k < servers; ++k) std::printf("   s%d: threads  RSS MiB  CPU s", k);
  std::printf("\n");
  for (const auto& s : report.samples) {
    std::printf("%6.0f %8d %9lld", s.at_s, s.clients_held, static_cast<long long>(s.stored));
    for (std::size_t k = 0; k < s.threads.size(); ++k) {
      std::printf("   %12ld %8.1f %6.1f", s.threads[k], static_cast<double>(s.rss_kib[k]) / 1024.0, s.cpu_s[k]);
    }
    std::printf("\n");
  }
  std::printf("clients held (most at once): %d of %d\n", report.clients_held_max, o.clients);
  std::printf("events: %lld made, %lld frames sent, %lld stored, %lld lost, %lld stored twice\n",
              static_cast<long long>(report.generated), static_cast<long long>(report.sent),
              static_cast<long long>(report.stored), static_cast<long long>(report.lost),
              static_cast<long long>(report.duplicated));
  std::printf("sustained while all clients were held: %.1f events/s\n", report.steady_events_per_second);
  std::printf("finished-to-stored delay, whole run: median %.1f ms, p99 %.1f ms\n", report.delay_median_ms,
              report.delay_p99_ms);
  std::printf("finished-to-stored delay, all clients held: median %.1f ms, p99 %.1f ms\n",
              report.steady_delay_median_ms, report.steady_delay_p99_ms);
  if (o.storm_at.count() > 0) std::printf("reconnection storm absorbed in %.1f s\n", report.storm_absorbed_s);
  std::printf("reconnections: %lld; clients without a session at the end: %d\n",
              static_cast<long long>(report.reconnects), o.clients - report.clients_held_at_end);
  if (!report.error.empty()) std::printf("error: %s\n", report.error.c_str());

  bool flat = idle_threads == loaded_threads;
  for (auto p : pids) {
    ::kill(p, SIGTERM);
    int status = 0;
    ::waitpid(p, &status, 0);
  }
  if (keep) {
    std::printf("the servers' logs are in %s\n", dir.c_str());
  } else {
    std::filesystem::remove_all(dir);
  }
  if (!check) return report.error.empty() ? 0 : 1;
  const bool ok = report.error.empty() && report.lost == 0 && report.duplicated == 0 && report.generated > 0 &&
                  report.clients_held_max == o.clients && flat;
  if (!flat) std::printf("thread counts changed as clients connected\n");
  std::printf(ok ? "check passed\n" : "check FAILED\n");
  return ok ? 0 : 1;
}
