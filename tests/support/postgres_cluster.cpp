#include "tests/support/postgres_cluster.h"

#include <libpq-fe.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace test_support {
namespace {

namespace fs = std::filesystem;
constexpr const char* superuser = "trellivo";

// The newest installed PostgreSQL's programs folder, or "".
std::string postgres_bin() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (fs::exists(entry.path() / "bin" / "initdb") && fs::exists(entry.path() / "bin" / "postgres")) {
      found.push_back(entry.path() / "bin");
    }
  }
  if (found.empty()) return "";
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
  });
  return found.back().string();
}

struct Identity {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Starts `args` as `who`, its output into `log`; the child's process id.
pid_t spawn_as(const Identity& who, const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  if (who.change && (::setgroups(0, nullptr) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0)) _exit(126);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  _exit(127);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_all(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return "";
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

std::string conninfo(const std::string& dir, const std::string& database) {
  return "host=" + dir + " dbname=" + database + " user=" + superuser;
}

std::unique_ptr<Postgres_cluster> the_cluster;
std::string the_reason;
bool tried = false;

}  // namespace

Postgres_cluster* Postgres_cluster::shared(bool durable) {
  if (!tried) {
    tried = true;
    the_cluster = start(durable, the_reason);
    // Stopped when the program ends, also after a failed assertion.
    std::atexit([] { the_cluster.reset(); });
  }
  return the_cluster.get();
}

const std::string& Postgres_cluster::why_not() { return the_reason; }

std::unique_ptr<Postgres_cluster> Postgres_cluster::start(bool durable, std::string& why_not) {
  const std::string bin = postgres_bin();
  if (bin.empty()) {
    why_not = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb; Debian package postgresql)";
    return nullptr;
  }
  Identity who;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
      why_not = "running as root and there is no user \"nobody\" to run PostgreSQL as";
      return nullptr;
    }
    who = {true, nobody->pw_uid, nobody->pw_gid};
  }
  char pattern[] = "/tmp/trellivo-pg-XXXXXX";
  if (!::mkdtemp(pattern)) {
    why_not = "cannot make a temporary folder";
    return nullptr;
  }
  std::unique_ptr<Postgres_cluster> cluster(new Postgres_cluster());
  cluster->dir_ = pattern;
  const std::string& dir = cluster->dir_;
  if (who.change && ::chown(dir.c_str(), who.uid, who.gid) != 0) {
    why_not = "cannot hand " + dir + " to the user nobody";
    return nullptr;
  }
  const std::string log = dir + "/postgres.log";
  const int initdb = wait_for(spawn_as(who, {bin + "/initdb", "-D", dir + "/data", "-U", superuser, "-A", "trust",
                                             "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                                       log));
  if (initdb != 0) throw std::runtime_error("initdb failed (" + std::to_string(initdb) + "): " + read_all(log));
  std::vector<std::string> args{bin + "/postgres", "-D", dir + "/data", "-k", dir, "-c", "listen_addresses=",
                                "-c", "max_connections=200", "-c", "shared_buffers=128MB"};
  // Tests need no crash safety from this cluster: it lives for one test program.
  if (!durable) {
    for (const char* setting : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
      args.insert(args.end(), {"-c", setting});
    }
  }
  cluster->postmaster_ = spawn_as(who, args, log);
  const std::string info = conninfo(dir, "postgres");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (PQping(info.c_str()) != PQPING_OK) {
    int status = 0;
    if (::waitpid(cluster->postmaster_, &status, WNOHANG) == cluster->postmaster_) {
      cluster->postmaster_ = -1;
      throw std::runtime_error("postgres ended at start-up: " + read_all(log));
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("postgres not ready in 60 s: " + read_all(log));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cluster;
}

Postgres_cluster::~Postgres_cluster() {
  if (postmaster_ > 0) {
    // Fast shutdown: ends the sessions still open, then the server.
    ::kill(postmaster_, SIGINT);
    wait_for(postmaster_);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string Postgres_cluster::uri(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + dir_ + "&user=" + superuser;
}

void Postgres_cluster::run_sql(const std::string& database, const std::string& sql) { query_value(database, sql); }

std::string Postgres_cluster::query_value(const std::string& database, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo(dir_, database).c_str());
  std::string error;
  std::string value;
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    const auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQresultErrorMessage(r);
    if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  PQfinish(c);
  if (!error.empty()) throw std::runtime_error(sql + ": " + error);
  return value;
}

std::string Postgres_cluster::create_database(const std::string& name) {
  run_sql("postgres", "CREATE DATABASE " + name);
  return uri(name);
}

}  // namespace test_support
