// The real vantor-server program against the test PostgreSQL and the hub
// simulator program, each a process of its own: cards marked to send reach
// the hub, a full resynchronisation request erases and refills it, and the
// status routes show what happens.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/history_envelope.h"
#include "support/pg_test.h"
#include "support/raw_http_client.h"
#include "support/scoped_state.h"
#include "support/sync_invariant.h"
#include "support/test_support.h"
#include "tools/hubsim/hub_admin.h"
#include "vantor-server/server/build_stamps.h"
#include "zavt/hub_wire_format.h"
#include "vantor-server/tasks/index_definitions.h"
#include "zavt/task_cmd_cipher.h"

namespace {

using nlohmann::json;
using vantor::test::ChildProcess;
using vantor::test::kExitGuardMs;
using vantor::test::kStopGuard;
using vantor::test::PgDatabase;
using vantor::test::RawHttpRequest;
using vantor::test::waitFor;

constexpr int kClientId = 7;
constexpr auto kLong = std::chrono::seconds(400);

std::string serverPath() { return vantor::test::binaryDir() + "/vantor-server/vantor-server"; }
std::string hubsimPath() { return vantor::test::binaryDir() + "/tools/hubsim/hubsim"; }
std::string eventbusPath() { return vantor::test::binaryDir() + "/tools/eventbus/eventbus"; }

struct HttpJson {
  int status = 0;
  json body;
};

HttpJson http(int port, const std::string& method, const std::string& target,
              const std::string& body = "", const std::string& address = "127.0.0.1") {
  RawHttpRequest request;
  request.address = address;
  request.method = method;
  request.target = target;
  request.body = body;
  const auto reply = vantor::test::rawHttp(port, request);
  json answer = json::parse(reply.body, nullptr, false);
  // No answer yet (or no JSON) reads as an empty object, so that tests can
  // poll with value().
  if (!answer.is_object()) answer = json::object();
  return {reply.ok ? reply.status : 0, std::move(answer)};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The settings file of a server that reaches only the test's database and
// hub, with nothing else outside the test (clock sources on dead ports).
std::string writeConfig(const std::string& dir, const std::string& conninfo, int statusPort,
                        const std::string& hubAddress, const std::string& caFile,
                        int hubEventPort = 0) {
  const std::string path = dir + "/vantor-server.conf";
  std::ofstream(path) << "client_id = " << kClientId << "\n"
                      << "client_name = Demo\n"
                      << "db_conninfo = " << conninfo << "\n"
                      << "data_dir = " << dir << "/data\n"
                      << "log_dir = " << dir << "/log\n"
                      << "db_scripts_dir = " << vantor::test::sourceDir() << "/sql/reference\n"
                      << "status_listen = 127.0.0.1\n"
                      << "status_port = " << statusPort << "\n"
                      << "hub_address = " << hubAddress << "\n"
                      << "hub_ca_file = " << caFile << "\n"
                      << "server_mode = local\n"
                      << "set_clock = 0\n"
                      << "ntp_server = 127.0.0.1:" << vantor::test::unusedUdpPort() << "\n"
                      << "ntp_timeout_ms = 300\n"
                      << "time_service_host = 127.0.0.1:" << vantor::test::unusedTcpPort() << "\n"
                      << "devices_service_port = " << vantor::test::unusedTcpPort() << "\n"
                      << "hub_event_port = "
                      << (hubEventPort != 0 ? hubEventPort : vantor::test::unusedTcpPort())
                      << "\n";
  return path;
}

// `vantor-server -dis-sinc-data -resinc-all` asks for a full
// resynchronisation by marker row, prints its two texts and ends with 0,
// wherever the option stands.
TEST(ServerProcess, ResyncAllWritesTheMarkerPrintsAndExits) {
  PgDatabase db("e2e_resinc_all");
  ASSERT_TRUE(db.ok());
  const int rowsBefore = std::stoi(vantor::test::sqlValue(db.conn(), "SELECT count(*) FROM tblusuarios"));
  const std::vector<std::vector<std::string>> commandLines = {
      {serverPath(), "-dis-sinc-data", "-resinc-all"},
      {serverPath(), "-resinc-all", "-dis-sinc-data"}};
  int markers = 0;
  for (const auto& argv : commandLines) {
    SCOPED_TRACE(argv[1]);
    const std::string dir = vantor::test::freshDir("e2e-resinc-all-" + argv[1].substr(1));
    const std::string conf =
        writeConfig(dir, db.conn(), vantor::test::unusedTcpPort(), "127.0.0.1:1", "");
    const auto result = vantor::test::runProgram(
        argv, {"VANTOR_CONFIG=" + conf, "VANTOR_TEST_TIME_SCALE=0.02", "TZ=UTC"}, 60000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "\nResincronizando tudo...\n\r\nPronto\n\n\r\n");
    ++markers;
    EXPECT_EQ(vantor::test::sqlValue(db.conn(),
                                     "SELECT count(*) FROM tblusuarios WHERE sinc='3'"),
              std::to_string(markers));
  }
  // Nothing but the markers was written.
  EXPECT_EQ(vantor::test::sqlValue(db.conn(), "SELECT count(*) FROM tblusuarios"),
            std::to_string(rowsBefore + 2));
}

// With the database down, "-resinc-all" does not say "Pronto": its standard
// output names the request that was not written and why, and it ends with
// exit code 1.
TEST(ServerProcess, AFailedResyncAllSaysSoAndExitsWithOne) {
  const std::string dir = vantor::test::freshDir("e2e-resinc-all-no-db");
  const std::string conf = writeConfig(dir, "host=127.0.0.1 port=" +
                                                std::to_string(vantor::test::unusedTcpPort()) +
                                                " dbname=x connect_timeout=2",
                                       vantor::test::unusedTcpPort(), "127.0.0.1:1", "");
  const auto result = vantor::test::runProgram(
      {serverPath(), "-resinc-all"},
      {"VANTOR_CONFIG=" + conf, "VANTOR_TEST_TIME_SCALE=0.02", "TZ=UTC"}, 60000);
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const std::string said = "\nResincronizando tudo...\n\r\nvantor-server: -resinc-all: the full "
                           "resynchronisation was not requested: ";
  EXPECT_EQ(result.out.rfind(said, 0), 0u) << result.out;
  EXPECT_NE(result.out.find("Connection refused"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Pronto"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("dbname"), std::string::npos) << result.out;  // never the text
}

// A bad setting of the status routes or of the log is a bad setting like
// any other: one line naming it, exit code 78, before anything listens.
TEST(ServerProcess, BadSettingsOfTheRoutesAndTheLogStopStartUp) {
  const std::string dir = vantor::test::freshDir("e2e-bad-status-settings");
  const std::string conf = writeConfig(dir, "dbname=x", 9, "127.0.0.1:1", "");
  struct Case {
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"status_port", "70000"},
      {"status_port", "0"},
      {"status_port", "nove"},
      {"status_listen", "999.1.1.1"},
      {"status_listen", "servidor.local"},
      {"status_threads", "0"},
      {"status_request_timeout_ms", "0"},
      {"log_level", "tudo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    std::string variable = std::string("VANTOR_") + c.key;
    for (auto& ch : variable) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto result = vantor::test::runProgram(
        {serverPath()}, {"VANTOR_CONFIG=" + conf, variable + "=" + c.value}, kExitGuardMs);
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_NE(result.err.find(std::string("'") + c.key + "'"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

class ServerProcessTest : public ::testing::Test {
 protected:
  ServerProcessTest() = default;
  // A database of other content, possibly on a cluster of the test's own.
  ServerProcessTest(vantor::test::PgContent content, const std::string& clusterDir)
      : db_("e2e_server_process", content, clusterDir) {}

  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    dir_ = vantor::test::freshDir("e2e-server-process");
    std::filesystem::create_directories(dir_ + "/hub");

    std::string error;
    if (withEventBus_) {
      ASSERT_NO_FATAL_FAILURE(startEventBus());
    }
    ASSERT_TRUE(hubsim_.start({hubsimPath(), "--address", hubHost_, "--port", "0",
                               "--link-port", "0", "--event-port", "0", "--admin-port", "0",
                               "--dir", dir_ + "/hub", "--quiet"},
                              {}, &error))
        << error;
    std::vector<std::string> listen, admin, ca, events;
    ASSERT_TRUE(hubsim_.waitForOutput(std::regex("CA file (\\S+)\n"), &ca)) << hubsim_.err();
    ASSERT_TRUE(hubsim_.waitForOutput(
        std::regex(R"(listening on https://(127\.[0-9.]+:[0-9]+) )"), &listen));
    ASSERT_TRUE(hubsim_.waitForOutput(
        std::regex(R"(event channel on 127\.[0-9.]+:([0-9]+))"), &events));
    ASSERT_TRUE(hubsim_.waitForOutput(
        std::regex(R"(admin interface on http://127\.[0-9.]+:([0-9]+)/)"), &admin));
    adminPort_ = std::stoi(admin[1]);

    statusPort_ = vantor::test::unusedTcpPort();
    conf_ = writeConfig(dir_, db_.conn(), statusPort_, listen[1], ca[1], std::stoi(events[1]));
  }

  void TearDown() override {
    // SIGTERM, then SIGKILL when a process does not end in time.
    server_.stop(SIGTERM, std::chrono::seconds(10));
    hubsim_.stop(SIGTERM, std::chrono::seconds(10));
    if (withEventBus_) bus_.stop(SIGTERM, std::chrono::seconds(10));
    if (HasFailure()) {
      const std::string log = readFile(dir_ + "/log/" + std::to_string(kClientId) +
                                       "-vantor-server.log");
      std::cerr << "--- server stderr\n"
                << server_.err() << "\n--- server log (last part)\n"
                << log.substr(log.size() > 20000 ? log.size() - 20000 : 0) << "\n";
    }
  }

  // `env`: settings of this start given in the environment ("VANTOR_KEY=value").
  void startServer(const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"VANTOR_CONFIG=" + conf_, "VANTOR_TEST_TIME_SCALE=0.02",
                                    "TZ=UTC"};
    all.insert(all.end(), env.begin(), env.end());
    std::string error;
    ASSERT_TRUE(server_.start({serverPath()}, all, &error)) << error;
  }

  void sql(const std::string& text) {
    const auto r = vantor::test::runSql(db_.conn(), text);
    ASSERT_TRUE(r.ok) << r.error << "\n" << text;
  }
  std::string value(const std::string& query) { return vantor::test::sqlValue(db_.conn(), query); }

  json status(const std::string& route = "/vsws/Status.ZAVT") {
    return http(statusPort_, "GET", route).body;
  }
  json hubState() { return http(adminPort_, "GET", "/state", "", hubHost_).body; }

  // The hub ids the database holds for the demo cards.
  std::set<int> cardHubIds() {
    std::set<int> ids;
    const auto rows = vantor::test::runSql(
        db_.conn(), "SELECT id_controladora FROM tblmidias WHERE sinc='1' ORDER BY id");
    for (size_t i = 0; i < rows.rows.size(); ++i) ids.insert(std::stoi(rows.at(i, 0)));
    return ids;
  }
  std::set<int> hubMediaIds() {
    std::set<int> ids;
    const json state = hubState();
    if (state.contains("media") && state["media"].is_array())
      for (const auto& m : state["media"]) ids.insert(m.value("id", -1));
    return ids;
  }

  // Three persons with one card each, all marked to be sent.
  void addDemoCards() {
    sql("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES "
        "(1, 1, 'Ana', '0'), (2, 1, 'Bruno', '0'), (3, 1, 'Célia', '0')");
    sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, grupos) VALUES "
        "(11, 1, 1, '0', 1001, 0, '0;1'), (12, 2, 1, '0', 1002, 0, '0;1'), "
        "(13, 3, 1, '0', 1003, 0, '0;1')");
  }

  bool cardsSynchronised() {
    return value("SELECT count(*) FROM tblmidias WHERE sinc='1' AND id_controladora>0") == "3" &&
           value("SELECT count(*) FROM tblusuarios WHERE sinc='1'") == "3" &&
           hubMediaIds() == cardHubIds();
  }

  // The fake event bus listens where the server looks for it: the hub's
  // host at port 8080. The port is fixed, so the hub and the bus get a
  // loopback address of their own.
  void startEventBus() {
    std::mt19937 random(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
    hubHost_ = "127." + std::to_string(1 + random() % 250) + "." + std::to_string(random() % 256) +
               "." + std::to_string(2 + random() % 250);
    std::string error;
    ASSERT_TRUE(bus_.start({eventbusPath(), "--address", hubHost_, "--port",
                            std::to_string(ZAVT::hubwire::kEventBusPort), "--admin-port", "0"},
                           {}, &error))
        << error;
    std::vector<std::string> adminUrl;
    ASSERT_TRUE(bus_.waitForOutput(
        std::regex(R"(eventbus: admin interface on http://[0-9.]+:(\d+)/)"), &adminUrl))
        << bus_.out() << bus_.err();
    busAdminPort_ = std::stoi(adminUrl[1]);
  }
  // The bus journal's entries of one kind.
  std::vector<json> busJournal(const std::string& kind) {
    std::vector<json> out;
    const json journal = http(busAdminPort_, "GET", "/journal", "", hubHost_).body;
    if (journal.contains("entries") && journal["entries"].is_array())
      for (const json& e : journal["entries"])
        if (e.value("kind", "") == kind) out.push_back(e);
    return out;
  }

  PgDatabase db_{"e2e_server_process"};
  bool withEventBus_ = false;
  std::string hubHost_ = "127.0.0.1";
  int busAdminPort_ = 0;
  ChildProcess bus_;
  std::string dir_, conf_;
  int statusPort_ = 0, adminPort_ = 0;
  ChildProcess hubsim_;
  ChildProcess server_;
};

TEST_F(ServerProcessTest, StatusRoutesAnswerForTheRunningServer) {
  startServer();
  ASSERT_TRUE(waitFor([&] { return status().value("clienteid", json()) == kClientId; }, kLong))
      << status().dump();
  const json s = status();
  for (const char* key : {"evtonline", "hist", "kordex", "sinc", "task", "tasklong"})
    EXPECT_TRUE(s[key].is_object()) << key << ": " << s.dump();
  EXPECT_EQ(http(statusPort_, "GET", "/vsws/Status.ZAVT?clienteid=12").body,
            (json{{"error", "Cliente não encontrado"}, {"id", 0}, {"ret", 1}}));
  const json info = status("/vsws/Info.ZAVT");
  EXPECT_EQ(info["info"]["cliente"], (json{{"id", kClientId}, {"nome", "Demo"}})) << info.dump();
  EXPECT_EQ(info.dump().find("sslrootcert"), std::string::npos);
}

// What a new user or a hostile client may send gets one well-formed reply,
// and nothing more than it asks: 2^32 + 7 names no client, a method the
// routes do not take is refused before its body is read.
TEST_F(ServerProcessTest, EdgeRequestsGetOneWellFormedReply) {
  startServer();
  ASSERT_TRUE(waitFor([&] { return status().value("clienteid", json()) == kClientId; }, kLong))
      << status().dump();
  const json notFound = {{"error", "Cliente não encontrado"}, {"id", 0}, {"ret", 1}};
  const std::string beyond = std::to_string((1LL << 32) + kClientId);
  EXPECT_EQ(http(statusPort_, "GET", "/vsws/Status.ZAVT?clienteid=" + beyond).body, notFound);
  RawHttpRequest byHeader;
  byHeader.target = "/vsws/Status.ZAVT";
  byHeader.headers = {{"clienteid", beyond}};
  EXPECT_EQ(json::parse(vantor::test::rawHttp(statusPort_, byHeader).body, nullptr, false),
            notFound);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(statusPort_) + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"HEAD", "HEAD /vsws/Status.ZAVT HTTP/1.1\r\n" + host + "\r\n", 200},
      {"WebSocket upgrade",
       "GET /vsws/Status.ZAVT HTTP/1.1\r\n" + host +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       400},
      {"absolute target", "GET http://host/vsws/Status.ZAVT HTTP/1.1\r\n" + host + "\r\n", 421},
      {"OPTIONS", "OPTIONS /vsws/Status.ZAVT HTTP/1.1\r\n" + host + "\r\n", 405},
      {"PROPFIND on the root", "PROPFIND / HTTP/1.1\r\n" + host + "Depth: 1\r\n\r\n", 405},
      // 30 MiB announced, 64 KiB sent: the reply comes without the rest.
      {"POST of a large body",
       "POST /vsws/Status.ZAVT HTTP/1.1\r\n" + host + "Content-Length: 31457280\r\n\r\n" +
           std::string(64 * 1024, '{'),
       405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = vantor::test::rawHttpBytes(statusPort_, c.request);
    ASSERT_TRUE(reply.ok) << reply.error << "\n" << reply.raw;
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    if (c.status == 405) {
      EXPECT_EQ(reply.header("Allow"), "GET, HEAD") << reply.raw;
    }
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "");
    }
  }
}

// Without its status routes the process still serves its client.
TEST_F(ServerProcessTest, ABusyStatusPortDoesNotStopTheServer) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(statusPort_));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);

  addDemoCards();
  startServer();
  EXPECT_TRUE(waitFor([&] { return cardsSynchronised(); }, kLong)) << hubState().dump();
  EXPECT_NE(server_.err().find("web server on port " + std::to_string(statusPort_) + " not started"),
            std::string::npos)
      << server_.err();
  close(fd);
}

// A full resynchronisation requested beside the running server, with its
// settings: the request's own lines (the status port it finds taken among
// them) go to its own standard error, and nothing of it reaches the log
// file the running server writes, so an alert on that file's critical
// lines stays quiet.
TEST_F(ServerProcessTest, AResyncRequestBesideTheServerWritesNothingIntoItsLog) {
  startServer();
  ASSERT_TRUE(waitFor([&] { return status().value("clienteid", 0) == kClientId; }, kLong))
      << server_.err();
  const std::string logFile = dir_ + "/log/" + std::to_string(kClientId) + "-vantor-server.log";
  const auto result = vantor::test::runProgram(
      {serverPath(), "-resinc-all"},
      {"VANTOR_CONFIG=" + conf_, "VANTOR_TEST_TIME_SCALE=0.02", "TZ=UTC"}, 60000);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "\nResincronizando tudo...\n\r\nPronto\n\n\r\n");
  EXPECT_NE(result.err.find("web server on port " + std::to_string(statusPort_) + " not started"),
            std::string::npos)
      << result.err;
  // The running server takes the request up.
  EXPECT_TRUE(waitFor(
      [&] { return value("SELECT count(*) FROM tblusuarios WHERE sinc='3'") == "0"; }, kLong));
  const std::string log = readFile(logFile);
  EXPECT_EQ(log.find("critical"), std::string::npos) << log;
  EXPECT_EQ(log.find("WebServer PORTA"), std::string::npos) << log;
  size_t starts = 0;
  for (size_t at = log.find("Init. Log file"); at != std::string::npos;
       at = log.find("Init. Log file", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << log;
}

// The hub record follows the hub: once it stops answering the status route
// says so, with the reason, and "Conectado" again once it answers.
TEST_F(ServerProcessTest, TheHubRecordFollowsTheHubGoingDownAndComingBack) {
  addDemoCards();
  startServer();
  ASSERT_TRUE(waitFor([&] { return cardsSynchronised(); }, kLong)) << hubState().dump();
  ASSERT_TRUE(waitFor([&] { return status()["kordex"].value("ret", 0) == 37; }, kLong))
      << status().dump();

  ASSERT_EQ(http(adminPort_, "POST", "/rules", R"({"action": "down"})").status, 200);
  // A new card makes the server write to the hub, which no longer answers.
  sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, grupos) VALUES "
      "(14, 1, 1, '0', 1004, 0, '0;1')");
  json down;
  ASSERT_TRUE(waitFor(
      [&] {
        down = status()["kordex"];
        return down.value("ret", 0) == 39;
      },
      kLong))
      << status().dump();
  const std::string reason = down.value("desc", "");
  EXPECT_NE(reason.find("não respondeu ("), std::string::npos) << reason;

  ASSERT_EQ(http(adminPort_, "DELETE", "/rules").status, 200);
  EXPECT_TRUE(waitFor(
      [&] {
        const json up = status()["kordex"];
        return up.value("ret", 0) == 37 && up.value("desc", "") == "Conectado";
      },
      kLong))
      << status().dump();
  EXPECT_TRUE(
      waitFor([&] { return value("SELECT sinc FROM tblmidias WHERE id=14") == "1"; }, kLong));
}

// An envelope that a master hub uploaded to the hub reaches the event table:
// the history tick downloads it, deletes it on the hub and imports it, and
// the "hist" channel shows the import. A transaction that holds the event
// table keeps the import at its first line long enough to see it there.
TEST_F(ServerProcessTest, AnEnvelopeOnTheHubReachesTheEventTable) {
  startServer();
  // The start-up's schema check takes the event table's lock too: the
  // table is held only once the start-up is done, when the history road's
  // first record replaces the one of the server's start.
  ASSERT_TRUE(waitFor(
      [&] {
        const json hist = status().value("hist", json::object());
        return hist.is_object() && !hist.value("func", "").empty() &&
               hist.value("func", "") != "SincStart_01";
      },
      kLong))
      << status().dump();

  std::unique_ptr<PGconn, void (*)(PGconn*)> holder(PQconnectdb(db_.conn().c_str()), PQfinish);
  ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());
  PGresult* locked =
      PQexec(holder.get(), "BEGIN; LOCK TABLE tblvantors IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder.get());
  PQclear(locked);

  // An entry of Ana, as a hub writes it (the person block's parts after
  // the byte 0x04; card 1234, hub numbers 20 and 4).
  const std::string line =
      "11;\"2024-03-01 08:00:00\";0;0;\"\x04" "Ana\x04Silva\x04" "Analista\x04TI\x04Norte\x04Sede"
      "\x04\x04\x04\x04\x04\x04" "123\x04" "555\";x;\"Cartao mpid=12\";\"Leitor 1\";\"Portaria\";"
      "\"Cartao\";aux;1;0;1234;20;4;md5";
  std::string bytes;
  ASSERT_TRUE(vantor::test::csvEventsFile({line}, bytes));
  const json envelope =
      vantor::test::historyEnvelope(kClientId, {vantor::test::envelopeFile("CSV", bytes, true)});
  ASSERT_EQ(http(adminPort_, "POST", "/files",
                 json({{"name", "master-1.json"}, {"body", envelope}}).dump())
                .status,
            200);

  json hist;
  ASSERT_TRUE(waitFor(
      [&] {
        hist = status()["hist"];
        return hist.value("func", "") == "SincHistorico_Process_Master_UploadedData_Process_CSV";
      },
      kLong))
      << status().dump();
  EXPECT_EQ(hist.value("desc", ""),
            "Sincronismo de logs: Processando upload MASTER. Arquivo: master-1 Linha: 1");
  // Deleted on the hub once it was written, before its import.
  EXPECT_EQ(http(adminPort_, "GET", "/files").body["files"], json::array());

  PQclear(PQexec(holder.get(), "ROLLBACK"));
  EXPECT_TRUE(waitFor([&] { return value("SELECT count(*) FROM tblvantors") == "1"; }, kLong));
  EXPECT_EQ(value("SELECT nome FROM tblvantors"), "Ana");
  EXPECT_TRUE(waitFor(
      [&] {
        return std::filesystem::exists(dir_ + "/data/vantor-server/uploadedp/" +
                                       std::to_string(kClientId) + "/master-1.json");
      },
      kLong));
}

// Whatever history a hub holds, the server lives on and the cards keep
// reaching the hub: a file nested 100,000 deep, a zlib bomb, a name with a
// line feed, another client's file on the hub, and an envelope whose event
// is nested 100,000 deep left in the uploaded folder by an earlier run (once
// a crash at every start; that event is refused alone). Each ends in its
// folder, or stays on the hub, with its reason in the log, and no line of
// the log is forged.
TEST_F(ServerProcessTest, HostileHistoryFilesNeitherStopTheServerNorTheCards) {
  std::ofstream(conf_, std::ios::app) << "history_inflate_max_bytes = 1048576\n"
                                      << "history_inflate_max_ratio = 10\n";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string id = std::to_string(kClientId);
  const std::string data = dir_ + "/data/vantor-server/";
  std::filesystem::create_directories(data + "uploaded/" + id);
  ASSERT_TRUE(vantor::test::writeTextFile(
      data + "uploaded/" + id + "/left.json",
      vantor::test::historyEnvelope(
          kClientId, {vantor::test::envelopeFile(
                         "JSON", R"({"versao":1,"tipo":1,"format":"json","data":[{"uidc":1,"x":)" +
                                     deep + "}]}")})
          .dump()));
  const auto put = [&](const std::string& name, const json& body) {
    ASSERT_EQ(http(adminPort_, "POST", "/files", json({{"name", name}, {"body", body}}).dump())
                  .status,
              200);
  };
  put("deep.json", R"({"clienteId":)" + id + R"(,"dtsend":"2024-03-01 12:00:00","files":)" + deep + "}");
  put("bomb.json", vantor::test::historyEnvelope(
                       kClientId, {vantor::test::envelopeFile("CSV", std::string(64 << 20, '\0'), true)}));
  const std::string forged = "x.json\n2024-03-01 08:00:00.000 error   [1] [main@1] forged";
  put(forged, vantor::test::historyEnvelope(kClientId, {}));
  put("other.json", vantor::test::historyEnvelope(kClientId + 1, {}));
  addDemoCards();
  startServer();

  ASSERT_TRUE(waitFor([&] { return cardsSynchronised(); }, kLong))
      << "cards not synchronised\nhub: " << hubState().dump() << "\nstatus: " << status().dump();
  const auto in = [&](const std::string& folder, const std::string& name) {
    return std::filesystem::exists(data + folder + "/" + id + "/" + name);
  };
  ASSERT_TRUE(waitFor(
      [&] {
        return in("rejected", "deep.json") && in("rejected", "other.json") &&
               in("uploadedp", "bomb.json") && in("uploadedp", "left.json");
      },
      kLong));
  EXPECT_EQ(http(adminPort_, "GET", "/files").body["files"], json::array({forged}));
  EXPECT_EQ(status().value("clienteid", json()), kClientId);

  const std::string log = readFile(dir_ + "/log/" + id + "-vantor-server.log");
  EXPECT_EQ(log.find("\n2024-03-01 08:00:00.000 error   [1] [main@1] forged"), std::string::npos);
  EXPECT_NE(log.find("Erro arquivo: x.json\\n2024-03-01"), std::string::npos);
  EXPECT_NE(log.find("deep.json (nested deeper than 64 levels) RECUSADO"), std::string::npos);
  EXPECT_NE(log.find("left.json: 1 evento recusado; o primeiro, evento 1: EVENTO RECUSADO: nested "
                     "deeper than 64 levels"),
            std::string::npos);
  EXPECT_NE(log.find("bomb.json: maior que "), std::string::npos);
}

TEST_F(ServerProcessTest, CardsReachTheHubAndAFullResyncErasesAndRefillsIt) {
  addDemoCards();
  startServer();

  // The synchronisation pass sends users and cards and marks them '1'.
  ASSERT_TRUE(waitFor([&] { return cardsSynchronised(); }, kLong))
      << "cards not synchronised\nhub: " << hubState().dump() << "\nstatus: " << status().dump();
  EXPECT_EQ(hubState()["users"].size(), 3u) << hubState().dump();
  // The hub has answered: the status route says so.
  EXPECT_TRUE(waitFor([&] { return status()["kordex"].value("ret", 0) == 37; }, kLong))
      << status().dump();

  // Something only the hub has: a full resynchronisation must erase it.
  json state = hubState();
  state["users"].push_back(
      {{"id", 4242}, {"text", "SO NO HUB"}, {"bytes", {0, 0, 0}}, {"uses", 0}, {"vacancy", 0}});
  ASSERT_EQ(http(adminPort_, "PUT", "/state", state.dump()).status, 200);

  // While the hub is down the request cannot finish, and the status route
  // shows it in progress.
  ASSERT_EQ(http(adminPort_, "POST", "/rules", R"({"action": "down"})").status, 200);
  sql("INSERT INTO tblusuarios (id, nome, sinc) VALUES (100, '#USO SISTEMA#', '3')");
  ASSERT_TRUE(waitFor(
      [&] { return status()["sinc"].value("func", "") == "tkSincBdCommand_Sinc03"; }, kLong))
      << "the resynchronisation request was not taken up\nhub: " << hubState().dump()
      << "\nstatus: " << status().dump();
  EXPECT_EQ(status()["sinc"].value("desc", ""), "Resinc. (3)\r\n375");

  ASSERT_EQ(http(adminPort_, "DELETE", "/rules").status, 200);
  ASSERT_TRUE(waitFor(
      [&] {
        const json hub = hubState();
        bool stray = false;
        for (const auto& u : hub["users"]) stray = stray || u.value("id", 0) == 4242;
        return !stray && value("SELECT count(*) FROM tblusuarios WHERE sinc='3'") == "0" &&
               cardsSynchronised();
      },
      kLong))
      << hubState().dump() << "\n" << status().dump();
  EXPECT_EQ(value("SELECT count(*) FROM tblusuarios WHERE nome='#USO SISTEMA#'"), "0");
  EXPECT_EQ(hubState()["users"].size(), 3u);
}

// The task runner of the running server: its 30-second group puts a user
// left in '7' back in the send queue, so the next pass writes it to the hub
// again and the hub and the database agree; the duplicate check of that
// group reports in the "task" channel; and a queued index task is built.
// The database holds this build's stamps, so no index walk queues the
// build's indexes ahead of the test's.
TEST_F(ServerProcessTest, TheTaskRunnerRunsItsChecksAndTheQueuedTasks) {
  using namespace vantor::build;
  addDemoCards();
  sql("CREATE TABLE IF NOT EXISTS tblconfig (key character(100), value character(255), section "
      "character(100), id serial NOT NULL)");
  sql(std::string("INSERT INTO tblconfig (section, key, value) VALUES ('") + kStampSection +
      "', '" + kTableVersionKey + "', '" + TableVersionStamp + "'), ('" + kStampSection + "', '" +
      kTableIndexVersionKey + "', '" + TableIndexVersionStamp + "')");
  // One index of the build's set, missing, queued by a plain insert as any
  // program of the suite may write it: the command is the server's own, so
  // it runs.
  const vantor::indexes::IndexDefinition* index = nullptr;
  for (int n = 0; n < vantor::indexes::kIndexDefinitionCount; ++n)
    if (std::string(vantor::indexes::IndexDefinitionTable[n].index) == "tblusuarios_idx_doc")
      index = &vantor::indexes::IndexDefinitionTable[n];
  ASSERT_NE(index, nullptr);
  sql("DROP INDEX IF EXISTS tblusuarios_idx_doc");
  std::string command = ZAVT_VANTOR_Encrypt_Task_CMD(index->statement);
  for (size_t at = command.find('\''); at != std::string::npos; at = command.find('\'', at + 2))
    command.insert(at, 1, '\'');
  sql("INSERT INTO tbltasks (tipo, descricao, cmd, statuscode, qtdeexecucoes, dt_iniciar_em) "
      "VALUES (1, 'CREATE INDEX: [e2e]', '" + command + "', -1, 0, '2000-01-01 00:00:00')");
  startServer();
  ASSERT_TRUE(waitFor([&] { return cardsSynchronised(); }, kLong)) << hubState().dump();

  EXPECT_TRUE(waitFor(
      [&] { return value("SELECT trim(status) FROM tbltasks WHERE descricao='CREATE INDEX: [e2e]'") == "Pronto!"; },
      kLong))
      << value("SELECT status FROM tbltasks WHERE descricao='CREATE INDEX: [e2e]'");
  EXPECT_EQ(value("SELECT count(*) FROM pg_indexes WHERE indexname='tblusuarios_idx_doc'"), "1");

  sql("UPDATE tblusuarios SET sinc='7' WHERE id=2");
  EXPECT_TRUE(waitFor([&] { return value("SELECT sinc FROM tblusuarios WHERE id=2") == "1"; }, kLong))
      << value("SELECT sinc FROM tblusuarios WHERE id=2");
  EXPECT_TRUE(waitFor(
      [&] {
        return status()["task"].value("func", "") == "VANTOR_checkMidia_Duplicated_IdController_01";
      },
      kLong))
      << status().dump();
  std::vector<std::string> violations;
  EXPECT_TRUE(waitFor(
      [&] {
        hubsim::HubRecords records;
        std::string error;
        if (!hubsim::RecordsFromJson(hubState(), records, &error)) {
          violations = {"hub state: " + error};
          return false;
        }
        violations = vantor::test::SyncInvariantViolations(db_.conn(), records);
        return violations.empty();
      },
      kLong))
      << vantor::test::JoinedFindings(violations);
}

// Ctrl-C stops the server as SIGTERM does, within the bound the tests give a
// stop, even when it was started with SIGINT ignored, as a shell script
// leaves a program it starts in the background (scripts/demo starts the
// server so); the log says what stopped.
TEST_F(ServerProcessTest, SigintAndSigtermStopTheServerStartedWithSigintIgnored) {
  addDemoCards();
  const std::string log = dir_ + "/log/" + std::to_string(kClientId) + "-vantor-server.log";
  auto count = [&](const std::string& text) {
    const std::string all = readFile(log);
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  for (const int signal : {SIGINT, SIGTERM}) {
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    {
      struct sigaction ignore {}, before {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ASSERT_EQ(sigaction(SIGINT, &ignore, &before), 0);
      startServer();
      sigaction(SIGINT, &before, nullptr);
    }
    // Its workers run: the synchronisation has ended a pass.
    ASSERT_TRUE(waitFor(
        [&] { return status()["sinc"].dump().find("Dados sincronizados") != std::string::npos; },
        kLong))
        << status().dump();
    server_.stop(signal, kStopGuard);
    EXPECT_FALSE(server_.killed()) << "the server went on after " << name;
    EXPECT_EQ(count(name + ": the server stops: the synchronisation, history, task and report "
                           "workers of client " + std::to_string(kClientId) +
                    "; the status routes on port " + std::to_string(statusPort_)),
              1u)
        << readFile(log);
  }
}

// The live events of the real server: it announces itself to the event bus
// on the hub's host, and an access event of a card it synchronised, pushed
// by the hub, is counted in "evtonline" and announced as an occupancy change.
class LiveEventsProcessTest : public ServerProcessTest {
 protected:
  LiveEventsProcessTest() { withEventBus_ = true; }
};

TEST_F(LiveEventsProcessTest, TheBusHearsTheServerAndAHubEventIsCounted) {
  addDemoCards();
  startServer();
  ASSERT_TRUE(waitFor([&] { return !busJournal("identity").empty(); }, kLong)) << bus_.out();
  const json identity = busJournal("identity")[0]["json"];
  EXPECT_EQ(identity.value("name", ""), "vantor-server.exe") << identity;
  EXPECT_EQ(identity.value("clientid", 0), kClientId) << identity;

  ASSERT_TRUE(waitFor([&] { return cardsSynchronised(); }, kLong)) << hubState().dump();
  ASSERT_TRUE(waitFor(
      [&] {
        return http(adminPort_, "GET", "/events", "", hubHost_).body.value("connections", 0) == 1;
      },
      kLong));
  const HttpJson pushed =
      http(adminPort_, "POST", "/events",
           R"({"access": {"type": 11, "media_type": 1, "number_a": 0, "number_b": 1002,
               "location": "Portaria", "date": "2026-12-15 08:30:00"}})",
           hubHost_);
  ASSERT_EQ(pushed.status, 200) << pushed.body.dump();
  ASSERT_EQ(pushed.body.value("connections", 0), 1);
  ASSERT_TRUE(waitFor([&] { return status()["evtonline"].value("count", json()) == 1; }, kLong))
      << status().dump();
  // The count goes up when the event is taken, before its occupancy is
  // written: wait for the row rather than read it at once.
  const std::string occupancy =
      "SELECT concat_ws('|', mid, ambiente, tipo, localvantor) FROM tbllotacao";
  EXPECT_TRUE(waitFor([&] { return value(occupancy) == "12|1000|11|Portaria"; }, kLong))
      << value(occupancy);
  EXPECT_TRUE(waitFor([&] { return !busJournal("message").empty(); }, kLong));
  EXPECT_EQ(busJournal("message")[0]["json"], json({{"msg", "SAVECAPACITY"}, {"topic", "system"}}));
}


// The start-up road of an installation's first start: a database that holds
// only the base tables (on a cluster of the test's own, so that its log is
// the run's alone), the repository's reference files and the simulator.
struct PrivateClusterHolder {
  PrivateClusterHolder()
      : clusterDir_(vantor::test::freshDir("e2e-startup-road-pg") + "/cluster"),
        cluster_(clusterDir_) {}
  std::string clusterDir_;
  vantor::test::PrivateCluster cluster_;
};

class StartupRoadProcessTest : protected PrivateClusterHolder, public ServerProcessTest {
 protected:
  StartupRoadProcessTest()
      : ServerProcessTest(vantor::test::PgContent::kBaseOnly, clusterDir_) {}

  // One record of a status channel as a sample of the routes saw it.
  struct Seen {
    std::string channel, func, desc;
    int step = -1;  // its place on the road, -1 for records off the road
  };

  // The records that mark the road's steps, in the order they must come.
  static int stepOf(const std::string& channel, const std::string& func, const std::string& desc) {
    struct Step {
      const char* channel;
      const char* funcPrefix;
      const char* descPart;
    };
    static const Step kRoad[] = {
        {"task", "Maintenance_Init", "[2814]"},           // minimum versions
        {"task", "Maintenance_Init", "[2828]"},           // build-version check
        {"task", "CheckTable", ""},                       // the schema chain
        {"sinc", "CheckIndex", ""},                       // indexes queued
        {"task", "Maintenance_Init", "[2842]"},           // reference data
        {"task", "Maintenance_Init", "[2904]"},           // duplicate ids
        {"task", "Maintenance_Init", "Tudo ok"},          //
        {"sinc", "Sinc_CheckAndExecute", "[1049]"},       // task tables
        {"sinc", "Sinc_CheckAndExecute", "[1050]"},       // rows left waiting
        {"sinc", "Sinc_CheckAndExecute", "[1057]"},       // media validity
        {"sinc", "Sinc_CheckAndExecute", "[1060]"},       // duplicate hub ids
        {"sinc", "Sinc_CheckAndExecute", "[1068]"},       // media upgrade
        {"sinc", "Sinc_CheckAndExecute", "[1082]"},       // synchronisation starts
        {"sinc", "SincData", ""},                         // the first pass
        {"sinc", "tkSincBdCommand", ""},                  //
    };
    for (size_t i = 0; i < std::size(kRoad); ++i) {
      const Step& s = kRoad[i];
      if (channel == s.channel && func.rfind(s.funcPrefix, 0) == 0 &&
          desc.find(s.descPart) != std::string::npos)
        return std::min<int>(static_cast<int>(i), kFirstPass);
    }
    return -1;
  }
  static constexpr int kChain = 2, kFirstPass = 13;

  // Adds what changed in the "task" and "sinc" channels since the last
  // sample. Two records that changed between the same two samples are put
  // in road order: a sample cannot tell which came first.
  void sampleRecords() {
    const json s = status();
    std::vector<Seen> fresh;
    for (const char* channel : {"task", "sinc"}) {
      const json record = s.value(channel, json::object());
      if (!record.is_object() || record.empty() || record == last_[channel]) continue;
      last_[channel] = record;
      Seen seen{channel, record.value("func", ""), record.value("desc", "")};
      seen.step = stepOf(seen.channel, seen.func, seen.desc);
      fresh.push_back(seen);
    }
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const Seen& a, const Seen& b) { return a.step < b.step; });
    seen_.insert(seen_.end(), fresh.begin(), fresh.end());
  }
  std::string seenText() const {
    std::string text;
    for (const Seen& s : seen_)
      text += std::to_string(s.step) + " " + s.channel + " " + s.func + ": " + s.desc + "\n";
    return text;
  }
  bool seenStep(int step) const {
    return std::any_of(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.step == step; });
  }

  std::vector<std::string> invariantViolations() {
    hubsim::HubRecords records;
    std::string error;
    if (!hubsim::RecordsFromJson(hubState(), records, &error)) return {"hub state: " + error};
    return vantor::test::SyncInvariantViolations(db_.conn(), records);
  }

  std::string serverLog() {
    return readFile(dir_ + "/log/" + std::to_string(kClientId) + "-vantor-server.log");
  }
  // The run's PostgreSQL log.
  std::string clusterLog() {
    const std::string env = readFile(clusterDir_ + "/cluster.env");
    std::smatch work;
    if (!std::regex_search(env, work, std::regex("VANTOR_PG_WORK=(\\S+)"))) return "";
    return readFile(work[1].str() + "/data/server.log");
  }

  std::vector<Seen> seen_;
  json last_ = {{"task", json()}, {"sinc", json()}};
};

// The log's lines without their time and thread: what an operator reads.
std::vector<std::string> logMessages(const std::string& log) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ (\S+) +\[\d+\] (.*)$)");
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, stamp)) lines.push_back(m[1].str() + " " + m[2].str());
  }
  return lines;
}

// The lines of `log` that name the road's steps, in the order they must come.
std::vector<std::string> roadSteps(const std::string& log) {
  static const char* const kSteps[] = {
      "VERIFICANDO SE O BANCO ESTA PREPARANDO PARA ESTA VERSAO\n",  // build-version check
      "Sinc. Check table",                                          // the schema chain
      "Verificando Grupos",                                         // default access groups
      "CRIANDO INDICE:",                                            // indexes queued
      "INDICES: FIM.",                                              //
      "linhas incluidas",                                           // reference data
      "clienteid: 7 OK",                                            // maintenance done
      "[StartSincData@",                                            // synchronisation starts
      "Dados sincronizados",                                        // the first pass
  };
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    line += "\n";
    for (const char* step : kSteps)
      if (line.find(step) != std::string::npos && (found.empty() || found.back() != step))
        found.push_back(step);
  }
  return found;
}

TEST_F(StartupRoadProcessTest, AFirstStartReachesSynchronisationByItselfAndASecondStartSkipsTheChain) {
  addDemoCards();
  ASSERT_EQ(value("SELECT to_regclass('tblconfig') IS NULL"), "t");

  // First start: the road's records, sampled from the status routes while it
  // runs (a record lives until the next of its channel, so the sampling is
  // tight), until the cards are on the hub.
  startServer();
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  bool synchronised = false;
  while (!synchronised && std::chrono::steady_clock::now() < deadline) {
    sampleRecords();
    synchronised = seenStep(kFirstPass) && cardsSynchronised();
    if (!synchronised) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(synchronised) << "the start-up did not reach synchronisation\nrecords seen:\n"
                            << seenText() << "hub: " << hubState().dump();
  std::vector<int> steps;
  for (const Seen& s : seen_)
    if (s.step >= 0) steps.push_back(s.step);
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << seenText();
  EXPECT_TRUE(seenStep(kChain)) << seenText();
  // The pass's progress never runs past its total.
  static const std::regex progress(R"(([0-9.]+)/100\.00)");
  for (const Seen& s : seen_) {
    std::smatch m;
    if (s.func.rfind("SincData", 0) == 0 && std::regex_search(s.desc, m, progress)) {
      EXPECT_LE(std::stod(m[1].str()), 100.0) << s.desc;
    }
  }

  const auto violations = invariantViolations();
  EXPECT_TRUE(violations.empty()) << vantor::test::JoinedFindings(violations);
  // The configuration table is made on the first start, and an idle pass
  // stores its synchronisation state there.
  EXPECT_EQ(value("SELECT to_regclass('tblconfig') IS NOT NULL"), "t");
  EXPECT_TRUE(waitFor(
      [&] {
        return vantor::test::runSql(
                   db_.conn(),
                   "SELECT 1 FROM tblconfig WHERE trim(section)='system' AND trim(key)='sinc'")
                   .rows.size() == 1;
      },
      kLong));
  server_.stop(SIGTERM, kStopGuard);

  // The log at the default level: the road in order, each state change once,
  // no line of a pass repeated while the road waits (the task and report
  // workers running beside it).
  const std::string firstLog = serverLog();
  EXPECT_EQ(roadSteps(firstLog),
            (std::vector<std::string>{
                "VERIFICANDO SE O BANCO ESTA PREPARANDO PARA ESTA VERSAO\n", "Sinc. Check table",
                "Verificando Grupos", "CRIANDO INDICE:", "INDICES: FIM.", "linhas incluidas", "clienteid: 7 OK",
                "[StartSincData@", "Dados sincronizados"}))
      << firstLog;
  std::map<std::string, int> counts;
  for (const std::string& line : logMessages(firstLog)) ++counts[line];
  for (const auto& [line, count] : counts) {
    // The maintenance and the start-up name the client before each step.
    if (line.ends_with("] clienteid: 7")) continue;
    EXPECT_EQ(count, 1) << line;
  }

  // No statement failed in the database on every pass: one that did shows
  // as the same error of the same statement more than once.
  std::map<std::string, int> failures;
  {
    std::istringstream in(clusterLog());
    static const std::regex entry(R"(^.*\] (ERROR|STATEMENT): +(.*)$)");
    std::string error;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, entry)) continue;
      if (m[1] == "ERROR") {
        error = m[2].str();
      } else {
        ++failures[error + " <- " + m[2].str()];
      }
    }
  }
  for (const auto& [failure, count] : failures) EXPECT_EQ(count, 1) << failure;

  // Second start on the same database: the stamps say it is up to date, so
  // no step of the chain runs, and a card added meanwhile reaches the hub.
  sql("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (4, 1, 'Dora', '0')");
  sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, grupos) VALUES "
      "(14, 4, 1, '0', 1004, 0, '0;1')");
  seen_.clear();
  last_ = {{"task", json()}, {"sinc", json()}};
  startServer();
  ASSERT_TRUE(waitFor(
      [&] {
        sampleRecords();
        return value("SELECT count(*) FROM tblmidias WHERE sinc='1' AND id_controladora>0") == "4";
      },
      kLong))
      << "the second start did not synchronise\nrecords seen:\n"
      << seenText() << "hub: " << hubState().dump();
  EXPECT_FALSE(seenStep(kChain)) << seenText();
  const std::string secondLog = serverLog().substr(firstLog.size());
  EXPECT_EQ(secondLog.find("Sinc. Check table"), std::string::npos) << secondLog;
  EXPECT_EQ(secondLog.find("CRIANDO INDICE"), std::string::npos) << secondLog;
  const std::string stamp = vantor::build::TableVersionStamp;
  EXPECT_NE(secondLog.find("VERSAO NA TABELA: " + stamp + " VERSAO DESTE SISTEMA: " + stamp),
            std::string::npos)
      << secondLog;
  const auto after = invariantViolations();
  EXPECT_TRUE(after.empty()) << vantor::test::JoinedFindings(after);
}

// The client's database as the operator watches it, on a cluster of the
// test's own (its password rule and its stops are the test's alone): the
// status routes, read over HTTP, say what the server waits for and why; the
// log says each reason once and the return once.
class DatabaseRoadProcessTest : protected PrivateClusterHolder, public ServerProcessTest {
 protected:
  DatabaseRoadProcessTest() : ServerProcessTest(vantor::test::PgContent::kTemplate, clusterDir_) {}

  std::string serverLog() {
    return readFile(dir_ + "/log/" + std::to_string(kClientId) + "-vantor-server.log");
  }
  // The lines of the log at warning and above.
  std::vector<std::string> warnings() {
    std::vector<std::string> found;
    for (const std::string& line : logMessages(serverLog()))
      if (line.rfind("warning ", 0) == 0 || line.rfind("error ", 0) == 0 ||
          line.rfind("critical ", 0) == 0)
        found.push_back(line);
    return found;
  }
  // Lines holding `text`, and of those the ones at `level` ("error",
  // "info": the first word of a line of logMessages).
  static size_t countOf(const std::vector<std::string>& lines, const std::string& text,
                        const std::string& level = "") {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos && l.rfind(level, 0) == 0;
    }));
  }
  // A line without its numbers, as the outage report compares reasons, and
  // without its source (the same reason met at two places is one).
  static std::string shape(const std::string& line) {
    static const std::regex source(R"(\[[^\]]*@[0-9]+\] )");
    static const std::regex digits("[0-9]+");
    return std::regex_replace(std::regex_replace(line, source, ""), digits, "#");
  }
  static std::string record(const json& status, const char* channel) {
    return status.value(channel, json::object()).dump();
  }
};

// A wrong password: while it lasts, `task` names the step and what it waits
// for, with the database's reason; the log gives that reason once, and the
// administrator connection of the database-name check once, naming its
// setting. With the password mended the start goes on by itself, and the
// log says so once.
TEST_F(DatabaseRoadProcessTest, AWrongPasswordIsSaidInTaskAndOnceInTheLog) {
  const std::string env = readFile(clusterDir_ + "/cluster.env");
  std::smatch data;
  ASSERT_TRUE(std::regex_search(env, data, std::regex("VANTOR_PG_DATA=(\\S+)"))) << env;
  {
    const std::string hba = data[1].str() + "/pg_hba.conf";
    const std::string rules = readFile(hba);
    std::ofstream(hba) << "host all vantor_pw 127.0.0.1/32 scram-sha-256\n" << rules;
  }
  sql("CREATE ROLE vantor_pw LOGIN SUPERUSER PASSWORD 'certa'");
  ASSERT_EQ(value("SELECT pg_reload_conf()"), "t");
  const std::string adminPort = std::to_string(vantor::test::unusedTcpPort());
  startServer({"VANTOR_DB_CONNINFO=" + db_.conn() + " user=vantor_pw password=errada",
               "VANTOR_DB_ADMIN_PORT=" + adminPort, "VANTOR_LOG_LEVEL=debug"});

  const auto waits = [](const json& task) {
    return task.value("ret", 0) == 40 && task.value("func", "") == "Sinc_CheckAndExecute" &&
           task.value("desc", "").rfind("Aguardando o banco de dados: ", 0) == 0 &&
           task.value("desc", "").find("password authentication failed") != std::string::npos;
  };
  ASSERT_TRUE(waitFor([&] { return waits(status().value("task", json::object())); }, kLong))
      << status().dump();
  // A few tries of the start-up (each at debug in the log), then the mend.
  ASSERT_TRUE(waitFor(
      [&] { return countOf(logMessages(serverLog()), "password authentication failed") >= 4; },
      kLong))
      << serverLog();
  EXPECT_TRUE(waits(status().value("task", json::object()))) << status().dump();
  sql("ALTER ROLE vantor_pw PASSWORD 'errada'");
  ASSERT_TRUE(waitFor(
      [&] {
        return countOf(logMessages(serverLog()),
                       "inicialização: banco de dados: responde de novo; fora por ") == 1 &&
               status()["task"].value("func", "") != "Sinc_CheckAndExecute";
      },
      kLong))
      << status().dump();
  server_.stop(SIGTERM, std::chrono::seconds(10));

  const std::vector<std::string> told = warnings();
  EXPECT_EQ(countOf(told, "password authentication failed"), 1u)
      << ::testing::PrintToString(told);
  EXPECT_EQ(countOf(told, "] clienteid: 7 inicialização: banco de dados: connection to server at",
                    "error "),
            1u)
      << ::testing::PrintToString(told);
  EXPECT_EQ(countOf(told, "sem a conexao de administrador (db_admin_port " + adminPort, "warning "),
            1u)
      << ::testing::PrintToString(told);
  EXPECT_EQ(countOf(told, "db_admin_port"), 1u) << ::testing::PrintToString(told);
  EXPECT_EQ(countOf(logMessages(serverLog()),
                    "] clienteid: 7 inicialização: banco de dados: responde de novo; fora por ",
                    "info "),
            1u);
}

// The database stopped under a running server: `sinc` and `task` show 40
// with the database's reason in `desc`; each reason reaches the log once,
// and each road's return once.
TEST_F(DatabaseRoadProcessTest, ARunTimeOutageIsSaidInSincAndTaskWithItsReason) {
  addDemoCards();
  startServer();
  ASSERT_TRUE(waitFor([&] { return cardsSynchronised(); }, kLong)) << status().dump();
  const size_t before = logMessages(serverLog()).size();

  ASSERT_TRUE(cluster_.halt());
  const auto failed = [](const json& s, const char* channel, const char* text) {
    const json r = s.value(channel, json::object());
    return r.value("ret", 0) == 40 && r.value("desc", "").find(text) != std::string::npos &&
           r.value("desc", "").find("connection to server at") != std::string::npos;
  };
  bool sincSaid = false, taskSaid = false;
  json last;
  ASSERT_TRUE(waitFor(
      [&] {
        last = status();
        sincSaid = sincSaid || failed(last, "sinc", "ao banco de dados: ");
        taskSaid = taskSaid || failed(last, "task", "Sem conexão com o banco de dados: ");
        return sincSaid && taskSaid;
      },
      kLong))
      << "sinc: " << sincSaid << " task: " << taskSaid << "\n" << last.dump();
  // Some passes of every worker while it is down.
  const std::string sincDate = record(status(), "sinc");
  ASSERT_TRUE(waitFor([&] { return record(status(), "sinc") != sincDate; }, kLong));

  // Back: neither channel keeps the outage's record (the runner says it
  // reads its rows again before it runs them, which may take long).
  ASSERT_TRUE(cluster_.resume());
  ASSERT_TRUE(waitFor(
      [&] {
        const json s = status();
        return s["sinc"].value("ret", 0) != 40 && s["task"].value("ret", 0) != 40 &&
               countOf(logMessages(serverLog()), "sincronismo: banco de dados: responde de novo") ==
                   1 &&
               countOf(logMessages(serverLog()), "DoTasks: tarefas pendentes lidas de novo") == 1;
      },
      kLong))
      << status().dump();
  server_.stop(SIGTERM, std::chrono::seconds(10));

  const std::vector<std::string> all = logMessages(serverLog());
  const std::vector<std::string> outage(all.begin() + static_cast<long>(before), all.end());
  std::set<std::string> shapes;
  size_t toldLines = 0;
  for (const std::string& line : outage) {
    if (line.rfind("warning ", 0) != 0 && line.rfind("error ", 0) != 0) continue;
    ++toldLines;
    EXPECT_TRUE(shapes.insert(shape(line)).second) << "told twice: " << line;
  }
  EXPECT_GT(toldLines, 0u);
  EXPECT_EQ(countOf(outage, "] clienteid: 7 sincronismo: banco de dados: responde de novo; fora por ",
                    "info "),
            1u);
  EXPECT_EQ(countOf(outage, "] clienteid: 7 DoTasks: tarefas pendentes lidas de novo; fora por ",
                    "info "),
            1u);
}

}  // namespace
