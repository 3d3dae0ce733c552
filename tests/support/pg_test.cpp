#include "support/pg_test.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <memory>
#include <random>
#include <thread>

#include "support/child_process.h"
#include "support/test_support.h"

namespace vantor::test {
namespace {

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string defaultStateDir(const std::string& stateDir) {
  return stateDir.empty() ? binaryDir() + "/pg" : stateDir;
}

// A connection of the tests themselves: UTF-8 on the wire, like the suite's
// clients, so test texts are written as they read. The encoding is the
// session's own from its start, so resetting the session keeps it.
Conn openUtf8(const std::string& connText, std::string* error) {
  const char* keys[] = {"dbname", "client_encoding", nullptr};
  const char* values[] = {connText.c_str(), "UTF8", nullptr};
  Conn c(PQconnectdbParams(keys, values, 1));
  if (!c || PQstatus(c.get()) != CONNECTION_OK) {
    if (error) *error = c ? PQerrorMessage(c.get()) : "out of memory";
    return nullptr;
  }
  if (PQclientEncoding(c.get()) != pg_char_to_encoding("UTF8")) {
    if (error) *error = "the session did not take client_encoding UTF8";
    return nullptr;
  }
  return c;
}

// The tests' own sessions on the databases this process made, and on each
// cluster's administration database, are kept for the next statement of the
// same thread: a new connection costs the server a process, a tenth of a
// second of processor time on a loaded machine, and a test runs many
// statements. A kept session is taken again only while it is open and idle,
// and reset first (DISCARD ALL), so that each statement still meets a fresh
// session's state; one left inside a transaction is closed, which rolls the
// transaction back, as a connection of its own did.
std::mutex madeMutex;
std::set<std::string> madeConnTexts;  // guarded by madeMutex
thread_local std::map<std::string, Conn> keptSessions;

bool isKept(const std::string& connText) {
  std::lock_guard<std::mutex> lock(madeMutex);
  return madeConnTexts.count(connText) != 0;
}

void keepSessionsOf(const std::string& connText) {
  std::lock_guard<std::mutex> lock(madeMutex);
  madeConnTexts.insert(connText);
}

void forgetSessionsOf(const std::string& connText) {
  keptSessions.erase(connText);
  std::lock_guard<std::mutex> lock(madeMutex);
  madeConnTexts.erase(connText);
}

// The kept session of this thread on `connText`, ready for a statement, or a
// new one kept in its place; nullptr (and `error`) when it cannot connect.
PGconn* keptSession(const std::string& connText, std::string* error) {
  auto it = keptSessions.find(connText);
  if (it != keptSessions.end()) {
    PGconn* c = it->second.get();
    // Reading what is waiting finds a session the server has ended since.
    if (PQconsumeInput(c) == 1 && PQstatus(c) == CONNECTION_OK &&
        PQtransactionStatus(c) == PQTRANS_IDLE) {
      Result reset(PQexec(c, "DISCARD ALL"));
      if (PQresultStatus(reset.get()) == PGRES_COMMAND_OK) return c;
    }
    keptSessions.erase(it);
  }
  Conn fresh = openUtf8(connText, error);
  if (!fresh) return nullptr;
  return (keptSessions[connText] = std::move(fresh)).get();
}

// A statement that changes what new sessions start with (the database's or a
// role's settings) is seen by the next statements only on new sessions.
bool changesNewSessions(const std::string& sql) {
  std::string upper;
  for (char ch : sql) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper.find("ALTER DATABASE") != std::string::npos ||
         upper.find("ALTER ROLE") != std::string::npos ||
         upper.find("ALTER USER") != std::string::npos;
}

std::string valueOf(const std::string& connText, const char* key) {
  PQconninfoOption* opts = PQconninfoParse(connText.c_str(), nullptr);
  std::string v;
  for (auto* o = opts; o != nullptr && o->keyword != nullptr; ++o) {
    if (std::string(o->keyword) == key && o->val != nullptr) v = o->val;
  }
  PQconninfoFree(opts);
  return v;
}

std::string uniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  std::string clean;
  for (char ch : prefix) {
    auto c = static_cast<unsigned char>(ch);
    clean += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
  }
  if (clean.size() > 30) clean.resize(30);
  std::random_device rd;
  return "t_" + clean + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(rd() % 100000);
}

}  // namespace

std::optional<PgCluster> readClusterEnv(const std::string& stateDir) {
  std::ifstream in(defaultStateDir(stateDir) + "/cluster.env");
  if (!in) return std::nullopt;
  PgCluster c;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) == 0) line.erase(0, 7);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "PGHOST") c.host = value;
    if (key == "PGPORT") c.port = value;
    if (key == "PGUSER") c.user = value;
    if (key == "VANTOR_PG_CA") c.caFile = value;
    if (key == "VANTOR_PG_WORK") c.socketDir = value;
  }
  if (c.host.empty() || c.port.empty() || c.user.empty()) return std::nullopt;
  return c;
}

// The cluster runs on the same cores as the tests. On two loaded cores a new
// backend can wait tens of seconds for the processor, and a test is about
// what its code does, not how fast the machine lets a connection in: the
// wait is bounded only so that a cluster that never answers ends the test
// long before ctest's own time-out. (Tests of an unreachable database use
// addresses that refuse at once.)
constexpr int kConnectTimeoutSec = 180;

// The first server version whose CREATE DATABASE takes a STRATEGY.
constexpr int kFileCopyStrategySince = 150000;

std::string connectionText(const PgCluster& cluster, const std::string& dbname) {
  std::string text = "host=" + cluster.host + " port=" + cluster.port + " user=" + cluster.user +
                     " dbname=" + dbname + " connect_timeout=" + std::to_string(kConnectTimeoutSec);
  if (!cluster.caFile.empty()) text += " sslmode=verify-full sslrootcert=" + cluster.caFile;
  return text;
}

std::string createDatabase(const std::string& prefix, const std::string& stateDir) {
  return createDatabase(prefix, PgContent::kTemplate, stateDir);
}

std::string createDatabase(const std::string& prefix, PgContent content,
                           const std::string& stateDir) {
  auto cluster = readClusterEnv(stateDir);
  if (!cluster) {
    ADD_FAILURE() << "no test cluster in " << defaultStateDir(stateDir)
                  << " (run the tests through ctest so that the pg fixture starts it)";
    return "";
  }
  std::string error;
  const std::string adminText = connectionText(*cluster, "postgres");
  keepSessionsOf(adminText);
  PGconn* admin = keptSession(adminText, &error);
  if (admin == nullptr) {
    ADD_FAILURE() << "cannot reach the test cluster: " << error;
    return "";
  }
  std::string name = uniqueName(prefix);
  std::string sql = "CREATE DATABASE " + name;
  switch (content) {
    case PgContent::kTemplate: sql += " TEMPLATE vantor_template"; break;
    case PgContent::kTemplateUtf8: sql += " TEMPLATE vantor_template_utf8"; break;
    case PgContent::kBaseOnly:
      sql += " TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'";
      break;
  }
  // From PostgreSQL 15 on, a new database is written block by block through
  // the write-ahead log unless asked otherwise, which costs the server about
  // four times the processor time of copying the template's files (the
  // cluster runs with fsync off, so the checkpoint the file copy needs costs
  // little), and leaves the blocks for the drop's checkpoint to write.
  if (PQserverVersion(admin) >= kFileCopyStrategySince) sql += " STRATEGY FILE_COPY";
  // Copying a template fails while another session is briefly connected to
  // it; nothing in the tests connects there, but be patient all the same.
  bool created = false;
  for (int attempt = 0; attempt < 50 && !created; ++attempt) {
    Result r(PQexec(admin, sql.c_str()));
    if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) {
      created = true;
      break;
    }
    error = PQerrorMessage(admin);
    if (error.find("being accessed by other users") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!created) {
    ADD_FAILURE() << sql << " failed: " << error;
    return "";
  }
  const std::string conn = connectionText(*cluster, name);
  keepSessionsOf(conn);
  if (content == PgContent::kBaseOnly) {
    std::ifstream in(sourceDir() + "/sql/base-schema.sql");
    const std::string schema((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const SqlRows loaded = runSql(conn, schema);
    if (schema.empty() || !loaded.ok) {
      ADD_FAILURE() << "loading sql/base-schema.sql into " << name
                    << " failed: " << (schema.empty() ? "empty or missing" : loaded.error);
      dropDatabase(conn);
      return "";
    }
  }
  return conn;
}

std::string dumpDatabase(const std::string& connText) {
  // The newest installed server's own pg_dump, as scripts/pg-test-cluster
  // picks the server.
  std::string dump;
  int newest = -1;
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string candidate = dir.path().string() + "/bin/pg_dump";
    const int version = std::atoi(dir.path().filename().c_str());
    if (version > newest && access(candidate.c_str(), X_OK) == 0) {
      newest = version;
      dump = candidate;
    }
  }
  if (dump.empty()) {
    ADD_FAILURE() << "no pg_dump under /usr/lib/postgresql (run scripts/install-deps)";
    return "";
  }
  const ProgramResult r = runProgram({dump, "--dbname=" + connText}, {}, 120000);
  if (r.exitCode != 0) {
    ADD_FAILURE() << "pg_dump failed (" << r.exitCode << "): " << r.err;
    return "";
  }
  // Newer pg_dump versions fence the script with a random key per dump.
  std::istringstream lines(r.out);
  std::string out, line;
  while (std::getline(lines, line)) {
    if (line.rfind("\\restrict ", 0) == 0 || line.rfind("\\unrestrict ", 0) == 0) continue;
    out += line;
    out += '\n';
  }
  return out;
}

void dropDatabase(const std::string& connText) {
  std::string name = valueOf(connText, "dbname");
  if (name.empty()) return;
  PgCluster c{valueOf(connText, "host"), valueOf(connText, "port"), valueOf(connText, "user"),
              valueOf(connText, "sslrootcert"), ""};
  forgetSessionsOf(connText);
  const std::string adminText = connectionText(c, "postgres");
  keepSessionsOf(adminText);
  PGconn* admin = keptSession(adminText, nullptr);
  if (admin == nullptr) return;
  char* ident = PQescapeIdentifier(admin, name.c_str(), name.size());
  if (ident == nullptr) return;
  std::string sql = std::string("DROP DATABASE IF EXISTS ") + ident + " WITH (FORCE)";
  PQfreemem(ident);
  Result r(PQexec(admin, sql.c_str()));
}

PgDatabase::PgDatabase(const std::string& prefix, const std::string& stateDir)
    : conn_(createDatabase(prefix, stateDir)) {}

PgDatabase::PgDatabase(const std::string& prefix, PgContent content, const std::string& stateDir)
    : conn_(createDatabase(prefix, content, stateDir)) {}

PgDatabase::~PgDatabase() {
  if (!conn_.empty()) dropDatabase(conn_);
}

std::string SqlRows::at(size_t row, size_t col) const {
  if (row >= rows.size() || col >= rows[row].size() || !rows[row][col]) return "";
  return *rows[row][col];
}

SqlRows runSql(const std::string& connText, const std::string& sql) {
  SqlRows out;
  const bool keep = isKept(connText);
  Conn own;
  PGconn* c = nullptr;
  if (keep) {
    c = keptSession(connText, &out.error);
  } else {
    own = openUtf8(connText, &out.error);
    c = own.get();
  }
  if (c == nullptr) return out;
  Result r(PQexec(c, sql.c_str()));
  if (keep && (PQtransactionStatus(c) != PQTRANS_IDLE || changesNewSessions(sql))) {
    // Closed below, once its result and message are read.
    own = std::move(keptSessions[connText]);
    keptSessions.erase(connText);
  }
  auto st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    out.error = PQerrorMessage(c);
    return out;
  }
  out.ok = true;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    std::vector<std::optional<std::string>> row;
    for (int j = 0; j < PQnfields(r.get()); ++j) {
      if (PQgetisnull(r.get(), i, j)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(r.get(), i, j),
                                     static_cast<size_t>(PQgetlength(r.get(), i, j))));
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

std::string sqlValue(const std::string& connText, const std::string& sql) {
  SqlRows r = runSql(connText, sql);
  if (!r.ok) ADD_FAILURE() << sql << ": " << r.error;
  return r.at(0, 0);
}

PrivateCluster::PrivateCluster(const std::string& stateDir, PrivateClusterKind kind)
    : stateDir_(stateDir) {
  started_ = run(kind == PrivateClusterKind::kStock ? "stock" : "clone");
}

PrivateCluster::~PrivateCluster() {
  if (started_) run("stop");
}

PrivateCluster* OwnClusterSuite::cluster_ = nullptr;

void OwnClusterSuite::SetUpTestSuite() {
  const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  const std::string name = suite != nullptr ? suite->name() : "suite";
  cluster_ = new PrivateCluster(freshDir(name + "-pg"));
}

void OwnClusterSuite::TearDownTestSuite() {
  delete cluster_;
  cluster_ = nullptr;
}

void OwnClusterSuite::SetUp() {
  ASSERT_TRUE(cluster_ != nullptr && cluster_->started()) << "the suite's cluster did not start";
}

std::string OwnClusterSuite::clusterStateDir() { return cluster_ != nullptr ? cluster_->stateDir() : ""; }

bool PrivateCluster::halt() { return run("halt"); }
bool PrivateCluster::resume() { return run("resume"); }

bool PrivateCluster::run(const char* command) {
  // The script leaves a server running behind it, which keeps every
  // descriptor it inherited: its output goes to a file, and nothing of this
  // process but the standard streams reaches it, so that nothing waits on a
  // pipe the server holds open.
  std::string script = sourceDir() + "/scripts/pg-test-cluster";
  // A clone names the shared cluster it copies first; the other commands
  // take only this cluster's folder.
  std::vector<std::string> args = {script, command};
  if (std::string(command) == "clone") args.push_back(defaultStateDir(""));
  args.push_back(stateDir_);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = stateDir_ + ".log";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << "pg-test-cluster " << command << " " << stateDir_ << " failed: " << text;
    return false;
  }
  return true;
}

}  // namespace vantor::test
