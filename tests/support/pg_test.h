#pragma once
// The throw-away PostgreSQL cluster, seen from the tests.
//
// The CTest fixture `pg` starts one cluster per build tree
// (scripts/pg-test-cluster start <build>/pg <the build's vantor-schema-init>);
// its cluster.env says where it listens. Tests never write to the template
// databases: each test group makes its own database from `vantor_template`
// (the base schema brought up by one run of the server's schema check when
// the cluster started; LATIN1, the installations' encoding) or from its UTF8
// copy `vantor_template_utf8`, which is a file copy on the server and takes a
// few milliseconds.
//
// Tests run in parallel processes against the one shared cluster, so nothing
// here stops or restarts it; a test of a lost database starts a cluster of its
// own with PrivateCluster, and a suite whose jobs rewrite the cluster-wide
// catalogs runs on one with OwnClusterSuite.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

namespace vantor::test {

// What cluster.env holds.
struct PgCluster {
  std::string host;
  std::string port;
  std::string user;
  std::string caFile;  // the test CA that signed the server's certificate
  std::string socketDir;  // the folder of the cluster's local socket
};

// Reads STATE_DIR/cluster.env (by default the build tree's pg/ folder).
// nullopt when the file is missing or incomplete.
std::optional<PgCluster> readClusterEnv(const std::string& stateDir = "");

// libpq connection text for `dbname` on the cluster, with the server's
// certificate verified against the test CA.
std::string connectionText(const PgCluster& cluster, const std::string& dbname);

// A clean database copied from vantor_template with a unique name that starts
// with `prefix` (lower-cased; characters other than letters, digits and '_'
// become '_'); returns its connection text. Fails the current test (gtest
// ADD_FAILURE) and returns "" when the cluster cannot be reached.
std::string createDatabase(const std::string& prefix, const std::string& stateDir = "");

// What a new test database holds.
enum class PgContent {
  // A copy of vantor_template: an installation's database as the server's
  // schema check leaves it; what the server's tests run on.
  kTemplate,
  kTemplateUtf8,  // the same schema and rows in a UTF8 database
  // Only sql/base-schema.sql, loaded into a fresh LATIN1 database made from
  // template0: an installation's database before the server first ran (the
  // starting point of the schema check's tests).
  kBaseOnly,
};

// A database with `content` under a unique name made from `prefix` as
// createDatabase does; "" (and a failed test) when it cannot be made.
std::string createDatabase(const std::string& prefix, PgContent content,
                           const std::string& stateDir = "");

// Drops the database that `connText` names (also when clients are still
// connected to it).
void dropDatabase(const std::string& connText);

// pg_dump of the database, schema and data, with the lines that differ from
// one dump to the next left out: two dumps are equal when nothing in the
// database changed. Fails the current test and returns "" when pg_dump
// fails.
std::string dumpDatabase(const std::string& connText);

// A database for one test or test group, dropped when it goes out of scope.
class PgDatabase {
 public:
  explicit PgDatabase(const std::string& prefix, const std::string& stateDir = "");
  PgDatabase(const std::string& prefix, PgContent content, const std::string& stateDir = "");
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  const std::string& conn() const { return conn_; }
  const char* c_str() const { return conn_.c_str(); }
  bool ok() const { return !conn_.empty(); }

 private:
  std::string conn_;
};

// One result of a test statement: the rows as UTF-8 texts (nullopt for SQL
// NULL), or the server's error text.
struct SqlRows {
  bool ok = false;
  std::string error;
  std::vector<std::vector<std::optional<std::string>>> rows;

  // Cell text, "" for a missing cell or NULL.
  std::string at(size_t row, size_t col) const;
};

// Runs `sql` (UTF-8, possibly several statements) in a session of its own
// with client encoding UTF8, as a client of the suite would. On a database
// this process made, the thread's session of the previous statement is taken
// again, reset to a new session's state (DISCARD ALL); a statement that ends
// inside a transaction or changes a database's or role's settings closes it.
SqlRows runSql(const std::string& connText, const std::string& sql);

// The first cell of the result; fails the current test when the statement
// fails.
std::string sqlValue(const std::string& connText, const std::string& sql);

// What a cluster of a test's own starts as.
enum class PrivateClusterKind {
  // A clone of the shared cluster as it was once its templates were made
  // (the same templates, roles and authentication, its own port).
  kClone,
  // An empty cluster as a stock installation has it (pg-test-cluster stock):
  // UTF8, no template or role of ours, no TLS, a password asked of every TCP
  // connection; the superuser `postgres` comes in through the local socket
  // (`socketDir`) without one.
  kStock,
};

// A cluster of a test's own, in `stateDir`, for tests that stop and restart
// the server or need one set up otherwise. Started by the constructor;
// stopped and removed by the destructor.
class PrivateCluster {
 public:
  explicit PrivateCluster(const std::string& stateDir,
                          PrivateClusterKind kind = PrivateClusterKind::kClone);
  ~PrivateCluster();
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  bool started() const { return started_; }
  const std::string& stateDir() const { return stateDir_; }
  // Stops the server keeping its data; starts it again on the same port.
  bool halt();
  bool resume();

 private:
  bool run(const char* command);

  std::string stateDir_;
  bool started_ = false;
};

// The base of a test suite that runs on a cluster of its own (a clone,
// started before the suite's first test and stopped after its last), for
// suites whose jobs rewrite the cluster-wide catalogs: a database-wide VACUUM
// FULL or REINDEX DATABASE. On the shared cluster every other test's new
// connection, to any database, would queue behind such a rewrite, and behind
// any transaction that holds it up.
class OwnClusterSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // Fails the test when the suite's cluster did not start.
  void SetUp() override;

  // The state folder to make the suite's databases in.
  static std::string clusterStateDir();

 private:
  static PrivateCluster* cluster_;
};

}  // namespace vantor::test
