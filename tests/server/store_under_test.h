#pragma once
// The server's tests run against both stores: SQLite in a file of the test's folder, and a fresh
// database of the program's private PostgreSQL cluster (skipped, with the reason, where
// PostgreSQL is not installed).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "server/store.h"
#include "tests/support/postgres_cluster.h"

namespace trellivo::server {

enum class Store_kind { sqlite, postgresql };

inline std::string store_kind_name(const ::testing::TestParamInfo<Store_kind>& info) {
  return info.param == Store_kind::sqlite ? "SQLite" : "PostgreSQL";
}

struct Test_database {
  std::string url;      // for --database; "" where PostgreSQL cannot run here
  std::string pg_name;  // the PostgreSQL database's name
};

// A new empty database of `kind` for one test.
inline Test_database fresh_database(Store_kind kind, const std::string& folder) {
  if (kind == Store_kind::sqlite) return {"sqlite:" + folder + "/server.db", ""};
  auto* cluster = test_support::Postgres_cluster::shared();
  if (!cluster) return {};
  static std::atomic<int> made = 0;
  const std::string name = "test_" + std::to_string(++made);
  return {cluster->create_database(name), name};
}

inline Result<std::unique_ptr<Store>> open_test_store(const Test_database& db) {
  auto where = parse_database_url(db.url);
  if (!where) return std::unexpected(where.error());
  return open_store(*where);
}

// Skips the test where its PostgreSQL database could not be made, saying why.
#define TRELLIVO_SKIP_WITHOUT(database)                                  \
  if ((database).url.empty()) {                                          \
    GTEST_SKIP() << test_support::Postgres_cluster::why_not();           \
  }


}  // namespace trellivo::server
