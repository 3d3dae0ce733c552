#pragma once
// What the benchmarks do on their PostgreSQL server directly.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vantor-server/tasks/index_definitions.h"
#include "zavt/settings.h"

namespace vantor::bench {

// Runs `sql`; on failure prints the statement and the server's message.
inline bool exec(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "%s\n%s\n", sql.c_str(), PQerrorMessage(conn));
  PQclear(r);
  return ok;
}

// The first cell of a query, "?" when there is none.
inline std::string firstCell(PGconn* conn, const char* sql) {
  PGresult* r = PQexec(conn, sql);
  std::string out =
      PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "?";
  PQclear(r);
  return out;
}

// The connection text VANTOR_BENCH_PG gives, with `admin` connected to its
// database "postgres"; null (the reason printed) when either fails.
inline const char* connectAdmin(PGconn*& admin) {
  const char* base = std::getenv("VANTOR_BENCH_PG");
  if (base == nullptr) {
    std::fprintf(stderr, "VANTOR_BENCH_PG is not set (see bench/bench_pg.h)\n");
    return nullptr;
  }
  admin = PQconnectdb((std::string(base) + " dbname=postgres").c_str());
  if (PQstatus(admin) != CONNECTION_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(admin));
    return nullptr;
  }
  return base;
}

// A database of the benchmark's own, named `prefix` and the process id,
// copied from vantor_template on the server VANTOR_BENCH_PG reaches (the
// test cluster: scripts/pg-test-cluster start DIR SCHEMA_INIT, then the
// values of DIR/cluster.env), and dropped at the end. `from` names another
// database to copy instead, one the benchmark filled: nothing may be
// connected to it meanwhile.
class TemplateDatabase {
 public:
  explicit TemplateDatabase(const char* prefix, const std::string& from = "vantor_template") {
    name_ = std::string(prefix) + std::to_string(getpid());
    const char* base = connectAdmin(admin_);
    if (base == nullptr) return;
    if (!exec(admin_, "CREATE DATABASE " + name_ + " TEMPLATE " + from)) return;
    conninfo_ = std::string(base) + " dbname=" + name_;
  }
  ~TemplateDatabase() {
    if (!conninfo_.empty()) exec(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    PQfinish(admin_);
  }
  TemplateDatabase(const TemplateDatabase&) = delete;
  TemplateDatabase& operator=(const TemplateDatabase&) = delete;

  bool ok() const { return !conninfo_.empty(); }
  const std::string& name() const { return name_; }
  // The libpq connection text of the database.
  const std::string& conninfo() const { return conninfo_; }

 private:
  std::string name_;
  std::string conninfo_;
  PGconn* admin_ = nullptr;
};

// A database of the benchmark's own that outlives the run: `name` on the
// server VANTOR_BENCH_PG reaches, copied from vantor_template when it is not
// there yet (made() says so: the caller fills it), kept at the end unless
// forget() was called (a fill that failed).
class KeptDatabase {
 public:
  explicit KeptDatabase(const std::string& name) : name_(name) {
    const char* base = connectAdmin(admin_);
    if (base == nullptr) return;
    if (firstCell(admin_, ("SELECT count(*) FROM pg_database WHERE datname='" + name_ + "'").c_str()) ==
        "0") {
      if (!exec(admin_, "CREATE DATABASE " + name_ + " TEMPLATE vantor_template")) return;
      made_ = true;
    }
    conninfo_ = std::string(base) + " dbname=" + name_;
  }
  ~KeptDatabase() {
    if (forget_ && !conninfo_.empty())
      exec(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    PQfinish(admin_);
  }
  KeptDatabase(const KeptDatabase&) = delete;
  KeptDatabase& operator=(const KeptDatabase&) = delete;

  bool ok() const { return !conninfo_.empty(); }
  bool made() const { return made_; }
  void forget() { forget_ = true; }
  const std::string& conninfo() const { return conninfo_; }

 private:
  std::string name_;
  std::string conninfo_;
  PGconn* admin_ = nullptr;
  bool made_ = false;
  bool forget_ = false;
};

// The settings of a benchmark's server object: its folders under `dir`,
// the database `conninfo`, a local installation without a hub, the clock
// left alone.
inline void UseServerSettings(const std::string& dir, const std::string& conninfo) {
  auto& s = vantor::Settings::instance();
  s.set("data_dir", dir + "/data");
  s.set("log_dir", dir + "/log");
  s.set("db_conninfo", conninfo);
  s.set("server_mode", "local");
  s.set("set_clock", "0");
  s.set("hub_address", "");
}

// The statements of the indexes `names` of the index set, built at once
// (not concurrently), as the index check leaves an installation (the test
// template has not run it); ends the process when the set lacks one.
template <size_t N>
std::string IndexSetStatements(const char* const (&names)[N]) {
  std::string out;
  for (const char* name : names) {
    const auto* d = vantor::indexes::IndexDefinitionTable;
    while (d->statement != nullptr && std::string_view(d->index) != name) ++d;
    if (d->statement == nullptr) {
      std::fprintf(stderr, "the index set has no %s\n", name);
      std::exit(1);
    }
    std::string statement = d->statement;
    statement.replace(statement.find(" CONCURRENTLY "), 14, " ");
    out += statement;
  }
  return out;
}

// The statements of every index of the index set on `table` that it lacks
// (the test template has some), built at once, as an installation's tables
// carry them once the index check has run.
inline std::string IndexSetStatementsOf(std::string_view table) {
  std::string out;
  for (const auto* d = vantor::indexes::IndexDefinitionTable; d->statement != nullptr; ++d) {
    if (std::string_view(d->table) != table) continue;
    std::string statement = d->statement;
    statement.replace(statement.find(" CONCURRENTLY "), 14, " IF NOT EXISTS ");
    out += statement;
  }
  return out;
}

// The median of `values` (the upper one of an even count).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The minimum, median and maximum of `values`, on one line.
inline void PrintSpread(const char* name, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  std::printf("%s: min %.2f%s, median %.2f%s, max %.2f%s\n", name, values.front(), unit,
              values[values.size() / 2], unit, values.back(), unit);
}

}  // namespace vantor::bench
