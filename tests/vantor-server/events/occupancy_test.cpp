// The occupancy of stored and live access events: one tbllotacao row per
// credential and zone that only later events move, each write announced on
// the event bus (the fake bus of this process) as "SAVECAPACITY".
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "event_bus.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/events/access_event_record.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/events_client.h"

namespace {

using vantor::test::accessEventLine;
using vantor::test::EventTest;
using vantor::test::waitFor;

// Access event line i of the test support with another event type.
std::string eventLine(int type, int i) {
  std::string line = accessEventLine(i);
  return std::to_string(type) + line.substr(line.find(';'));
}

// A live event as the hub's event callback builds it.
tpVantorEvento liveEvent(int type, uint32_t credentialId, const std::string& location) {
  tpVantorEvento e{};
  e.tipo = static_cast<uint8_t>(type);
  e.midia_id = credentialId;
  e.datahora = RTCTime{0, 0, 9, 1, 3, 5, 2024, 0};  // 2024-03-01 09:00:00
  SetAccessEventLocation(e, location.c_str());
  return e;
}

// A session of the test's own holding a lock in an open transaction until
// it lets go (or goes).
class HeldLock {
 public:
  HeldLock(const std::string& conninfo, const std::string& statement)
      : conn_(PQconnectdb(conninfo.c_str())) {
    held_ = PQstatus(conn_) == CONNECTION_OK && run("BEGIN") && run(statement);
  }
  ~HeldLock() {
    release();
    PQfinish(conn_);
  }
  bool held() const { return held_; }
  void release() {
    if (held_) run("COMMIT");
    held_ = false;
  }

 private:
  bool run(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
  }
  PGconn* conn_;
  bool held_ = false;
};

class Occupancy : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    std::string error;
    ASSERT_TRUE(bus_.start("127.0.0.1", 0, &error)) << error;
    client_ = new ZAVT::cEvents;
    client_->setId("vantor-server.exe", kClientId);
    client_->setZAV_GID("g1");
    client_->connectJsonMode("127.0.0.1", bus_.port());
    ASSERT_TRUE(waitFor([&] { return client_->connected.load() && bus_.readyConnections() == 1; }));
    server_->eventRoad.events = client_;
    // Ana's card 1234 (credential 30), encoded as the synchronisation pass
    // keeps it.
    sql("INSERT INTO tblusuarios (id, nome, id_controladora, sinc) VALUES (5, 'Ana', 5, '1')");
    sql("INSERT INTO tblmidias (id, user_id, tipo, ns32_1, ns32_0, id_controladora, sinc, nome) "
        "VALUES (30, 5, 1, 0, 1234, 21, '1', 'Cartão da Ana')");
    NsCripto(server_.get());
    ASSERT_EQ(value("SELECT ns32_0 FROM tblmidias WHERE id=30"), "0");
  }
  void TearDown() override {
    if (server_) server_->eventRoad.events = nullptr;
    if (client_ != nullptr) ZAVT::tkcEvtCtrlDelete(client_->controller, client_);
    bus_.stop();
    EventTest::TearDown();
  }

  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : bus_.journal().entries("message")) out.push_back(e.text);
    return out;
  }
  bool messagesAre(const std::vector<std::string>& expected) {
    return waitFor([&] { return messages().size() >= expected.size(); }) &&
           messages() == expected;
  }
  std::string row(const std::string& columns, int zone = 1000) {
    return value("SELECT concat_ws('|', " + columns + ") FROM tbllotacao WHERE mid=30 AND "
                 "ambiente=" + std::to_string(zone));
  }
  // Sessions of this database waiting for a lock.
  int waitingForALock() {
    return std::stoi(value("SELECT count(*) FROM pg_stat_activity WHERE datname="
                           "current_database() AND wait_event_type='Lock'"));
  }
  // A time column as text, "" for NULL.
  static std::string at(const std::string& column) {
    return "coalesce(to_char(" + column + ", 'YYYY-MM-DD HH24:MI:SS'), '')";
  }

  eventbus::EventBus bus_;
  ZAVT::cEvents* client_ = nullptr;
};

constexpr char kSystem[] = R"({"msg": "SAVECAPACITY", "topic": "system"})";
constexpr char kSysEvent[] = R"({"msg": "SAVECAPACITY", "topic": "SYSEVENT"})";

TEST_F(Occupancy, StoredEntryAndExitMoveOneRowAndAreAnnounced) {
  ASSERT_EQ(save(eventLine(11, 10)), 0);
  EXPECT_EQ(row("ambiente, mid, tipo, inout, localvantor, " + at("datahora") + ", " + at("dhin") +
                ", localin, evtin, " + at("dhout")),
            "1000|30|11|1|Portaria|2024-03-01 08:00:10|2024-03-01 08:00:10|Portaria|11|");
  EXPECT_TRUE(messagesAre({kSystem}));

  ASSERT_EQ(save(eventLine(12, 20)), 0);
  const std::string afterExit =
      "1000|30|12|2|2024-03-01 08:00:20|2024-03-01 08:00:10|2024-03-01 08:00:20|Portaria|12";
  const std::string columns = "ambiente, mid, tipo, inout, " + at("datahora") + ", " + at("dhin") +
                              ", " + at("dhout") + ", localout, evtout";
  EXPECT_EQ(row(columns), afterExit);
  EXPECT_TRUE(messagesAre({kSystem, kSysEvent}));
  EXPECT_EQ(value("SELECT concat_ws('|', status, " + at("data_status") + ", " + at("data_entrada") +
                  ", entrada_status, " + at("data_saida") + ", saida_status) FROM tblmidias"),
            "12|2024-03-01 08:00:20|2024-03-01 08:00:10|11|2024-03-01 08:00:20|12");

  // An exit older than the stored one, imported late: stored as an event,
  // moves neither the row nor the credential, and is still announced.
  ASSERT_EQ(save(eventLine(12, 15)), 0);
  EXPECT_EQ(events(), 3);
  EXPECT_EQ(row(columns), afterExit);
  EXPECT_EQ(value("SELECT " + at("data_saida") + " FROM tblmidias"), "2024-03-01 08:00:20");
  EXPECT_TRUE(messagesAre({kSystem, kSysEvent, kSysEvent}));
  EXPECT_EQ(value("SELECT count(*) FROM tbllotacao"), "1");
}

TEST_F(Occupancy, EachZoneAndDirectionKeepsItsOwnRowAndColumns) {
  struct Case {
    int type;
    int zone;
    const char* direction;  // the columns the event fills
    int inout;
    const char* presence;   // the presence columns the event fills
  };
  const Case cases[] = {
      {31, 1, "dhin", 1, "data_status"},        // a parking space
      {106, 2, "dhout", 2, "data_status"},      // the second group's exit
      {20, 0, "dhndf", 0, "data_status"},       // neither in nor out
      {13, 1000, "dhout", 2, "data_saida"},     // left through the collector
      {11, 1000, "dhin", 1, "data_entrada"},
  };
  int second = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ++second;
    ASSERT_EQ(save(eventLine(c.type, second)), 0);
    const std::string when = "2024-03-01 08:00:0" + std::to_string(second);
    const std::string prefix = std::string(c.direction).substr(2);  // in, out, ndf
    EXPECT_EQ(row("tipo, inout, " + at(c.direction) + ", local" + prefix + ", evt" + prefix,
                  c.zone),
              std::to_string(c.type) + "|" + std::to_string(c.inout) + "|" + when + "|Portaria|" +
                  std::to_string(c.type));
    EXPECT_EQ(value("SELECT " + at(c.presence) + " || '|' || status FROM tblmidias"),
              when + "|" + std::to_string(c.type));
  }
  EXPECT_EQ(value("SELECT string_agg(ambiente::text, ',' ORDER BY ambiente) FROM tbllotacao"),
            "0,1,2,1000");
}

TEST_F(Occupancy, WithoutAnEventBusTheRowIsWrittenAndTheLogSaysSo) {
  server_->eventRoad.events = nullptr;
  vantor::test::LogCapture log;
  ASSERT_EQ(save(eventLine(11, 1)), 0);
  EXPECT_EQ(value("SELECT count(*) FROM tbllotacao"), "1");
  EXPECT_TRUE(log.contains("cevents=nullptr", spdlog::level::debug));
  EXPECT_EQ(events(), 1);
}

TEST_F(Occupancy, ALocationOfAnyLengthIsCutNeverRefused) {
  const std::string location(120, 'L');
  tpVantorEvento e = liveEvent(11, 30, location);
  server_->ProcessEventInformation(&e);
  EXPECT_EQ(row("length(localvantor), length(localin)"), "100|120");

  // The record itself keeps 254 characters (whole UTF-8 characters).
  std::string long300;
  for (int i = 0; i < 300; ++i) long300 += "ç";
  tpVantorEvento cut = liveEvent(12, 30, long300);
  EXPECT_EQ(std::string(cut.local).size(), 254u * 2);
  cut.datahora.hour = 10;
  server_->ProcessEventInformation(&cut);
  EXPECT_EQ(row("length(localvantor), length(localout), inout"), "100|254|2");
  EXPECT_TRUE(messagesAre({kSystem, kSysEvent}));
}

TEST_F(Occupancy, NoCredentialOrNoRecordChangesNothing) {
  vantor::test::LogCapture log;
  server_->ProcessEventInformation(nullptr);
  EXPECT_TRUE(log.contains("Erro", spdlog::level::err));
  tpVantorEvento unknown = liveEvent(11, 0, "Portaria");
  server_->ProcessEventInformation(&unknown);
  EXPECT_EQ(value("SELECT count(*) FROM tbllotacao"), "0");
  // A stored event of a credential the database lacks, or with a date the
  // presence step cannot read.
  tpEVTSalvarBd stored;
  stored.tipo = 11;
  stored.datahora = "2024-03-01 08:00:00";
  server_->VANTOR_EVENTO_UpdateMidiaStatus(pass_.get(), &stored);
  stored.id_midia_bd = 30;
  stored.datahora = "ontem";
  server_->VANTOR_EVENTO_UpdateMidiaStatus(pass_.get(), &stored);
  EXPECT_EQ(value("SELECT count(*) FROM tbllotacao"), "0");
  EXPECT_EQ(value("SELECT coalesce(status, 0) FROM tblmidias"), "0");
  EXPECT_TRUE(messages().empty());
}

TEST_F(Occupancy, TheImportAndTheLiveRoadAtOnceLeaveOneRow) {
  // Each insert waits, so both roads look for the row before either writes.
  sql("CREATE FUNCTION slow_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "PERFORM pg_sleep(0.5); RETURN NEW; END $$;"
      "CREATE TRIGGER slow_insert BEFORE INSERT ON tbllotacao FOR EACH ROW "
      "EXECUTE FUNCTION slow_insert()");
  int imported = -1;
  std::thread import([&] { imported = save(eventLine(11, 1)); });
  tpVantorEvento live = liveEvent(12, 30, "Garagem");
  std::thread hubEvents([&] { server_->ProcessEventInformation(&live); });
  import.join();
  hubEvents.join();
  EXPECT_EQ(imported, 0);
  EXPECT_EQ(value("SELECT count(*) FROM tbllotacao"), "1");
  // Whichever came first, the row holds both directions.
  EXPECT_EQ(row(at("dhin") + ", " + at("dhout")), "2024-03-01 08:00:01|2024-03-01 09:00:00");
}

// Two servers on one database (two processes, each with its own memory)
// import an entry of the same credential, both looking for its row before
// either writes it (the test holds inserts into the table back until both
// wait): one row, holding the later entry.
TEST_F(Occupancy, TwoServersImportingOneCredentialLeaveOneRowWithTheNewestEntry) {
  cVantorServer other(kClientId);
  cBD otherPass(db_->c_str(), "EventTest");
  HeldLock inserts(db_->conn(), "LOCK TABLE tbllotacao IN SHARE ROW EXCLUSIVE MODE");
  ASSERT_TRUE(inserts.held());
  auto first = std::async(std::launch::async, [&] { return save(eventLine(11, 1)); });
  ASSERT_TRUE(waitFor([&] { return waitingForALock() == 1; }));
  auto second =
      std::async(std::launch::async, [&] { return save(other, &otherPass, eventLine(11, 5)); });
  ASSERT_TRUE(waitFor([&] { return waitingForALock() == 2; }));
  inserts.release();
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(value("SELECT count(*) FROM tbllotacao"), "1");
  EXPECT_EQ(row(at("dhin") + ", evtin"), "2024-03-01 08:00:05|11");
}

// While the import's write of one credential's row waits for that row
// (another session holds it), a live event of another credential is written
// at once.
TEST_F(Occupancy, ALiveEventOfAnotherCredentialDoesNotWaitForAHeldRow) {
  sql("INSERT INTO tblmidias (id, user_id, tipo, ns32_1, ns32_0, id_controladora, sinc) "
      "VALUES (31, 5, 1, 0, 5678, 22, '1')");
  ASSERT_EQ(save(eventLine(11, 1)), 0);
  HeldLock row30(db_->conn(), "SELECT id FROM tbllotacao WHERE mid=30 FOR UPDATE");
  ASSERT_TRUE(row30.held());
  auto exit = std::async(std::launch::async, [&] { return save(eventLine(12, 20)); });
  ASSERT_TRUE(waitFor([&] { return waitingForALock() == 1; }));

  tpVantorEvento live = liveEvent(11, 31, "Garagem");
  auto other = std::async(std::launch::async, [&] { return server_->ProcessEventInformation(&live); });
  // A guard against a hang only: the write takes milliseconds.
  const bool written = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(written) << "the live event waited for the held row of another credential";
  EXPECT_EQ(value("SELECT count(*) FROM tbllotacao WHERE mid=31"), "1");
  row30.release();
  EXPECT_EQ(exit.get(), 0);
  EXPECT_EQ(other.get(), 0);
  EXPECT_EQ(row("inout, " + at("dhout")), "2|2024-03-01 08:00:20");
}

}  // namespace
