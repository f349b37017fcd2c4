#pragma once
// Test support (Linux): a private PostgreSQL cluster for one test program. initdb and postgres
// refuse to run as root, so as root they run as the user "nobody" in a folder it owns; the server
// listens only on a Unix socket in that folder (no TCP port) and is stopped by its process id.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace test_support {

class Postgres_cluster {
 public:
  // The program's cluster, started on first use; nullptr with `why_not()` saying why when
  // PostgreSQL cannot be started here (its server package is missing).
  // `durable`: commits reach the disk (fsync, synchronous commit), as a real deployment has them;
  // tests take the faster cluster without. The first call decides.
  static Postgres_cluster* shared(bool durable = false);
  static const std::string& why_not();

  ~Postgres_cluster();
  Postgres_cluster(const Postgres_cluster&) = delete;
  Postgres_cluster& operator=(const Postgres_cluster&) = delete;

  // A new empty database; its libpq URI (postgresql:///NAME?host=SOCKET_DIR&user=...).
  std::string create_database(const std::string& name);
  std::string uri(const std::string& database) const;
  // Runs SQL on `database` (for a test that writes what an older or newer program left).
  void run_sql(const std::string& database, const std::string& sql);
  // The first row's first value of a query, as text ("" for none).
  std::string query_value(const std::string& database, const std::string& sql);
  const std::string& socket_dir() const { return dir_; }

 private:
  Postgres_cluster() = default;
  static std::unique_ptr<Postgres_cluster> start(bool durable, std::string& why_not);
  std::string dir_;
  pid_t postmaster_ = -1;
};

}  // namespace test_support
