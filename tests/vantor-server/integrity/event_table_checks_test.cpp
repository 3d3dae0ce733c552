// The checks of the stored events against the test PostgreSQL: impossible
// dates measured against a network time from a loopback SNTP server, the
// medium ids of facial events, and the retyping of push-button and
// line-error events.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/ntp_responder.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "zavt/settings.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::NtpResponder;
using vantor::test::StatusJournal;

class EventCheckTest : public vantor::test::SincTest {
 public:
  int64_t databaseNow() { return std::stoll(value("SELECT extract(epoch from now())::bigint")); }
  // The event time `seconds` after the Unix time `t`, as the process's
  // clock (UTC here) writes it.
  static std::string at(int64_t t, int seconds) {
    return "(to_timestamp(" + std::to_string(t + seconds) + ") AT TIME ZONE 'UTC')";
  }
  // A loopback server that answers: given time enough on a loaded machine.
  void useNetworkTime(const NtpResponder& ntp) {
    vantor::Settings::instance().set("ntp_server", ntp.address());
    vantor::Settings::instance().set("ntp_timeout_ms", "5000");
  }
  int count(const std::string& query) { return std::stoi(value("SELECT count(*) FROM " + query)); }
  void addEvent(int id, int tipo, const std::string& location) {
    sql("INSERT INTO tblvantors (id, tipo, localvantor, datahora, nome, sobrenome, cargo, "
        "midia_tipo, midia_ns32_0, id_user_bd, id_midia_bd, m_nome) VALUES (" +
        std::to_string(id) + "," + std::to_string(tipo) + ",'" + location +
        "','2024-05-01 10:00:00','Ana','Souza','Porteira',4,777,3,9,'Ana Souza')");
  }
};

// With the network time equal to the database's clock: an event 5 minutes
// ahead goes, one a second short of it stays; the same for 2005-01-01.
TEST_F(EventCheckTest, ImpossibleDatesAreMeasuredAgainstTheNetworkTime) {
  const int64_t now = databaseNow();
  NtpResponder ntp([now](const NtpResponder::Packet& request) {
    return std::vector<NtpResponder::Packet>{NtpResponder::ReplyTo(request, now)};
  });
  useNetworkTime(ntp);
  for (const char* table : {"tblvantors", "tbllotacao"})
    sql(std::string("INSERT INTO ") + table + " (id, datahora) VALUES (1, " + at(now, 300) +
        "), (2, " + at(now, 299) + "), (3, '2005-01-01 00:00:00'), (4, '2005-01-01 00:00:01'), (5, " +
        at(now, 0) + ")");
  StatusJournal journal(*server_);

  server_->CheckVantorInvalidDateEvents();

  for (const char* table : {"tblvantors", "tbllotacao"})
    EXPECT_EQ(value(std::string("SELECT string_agg(id::text, ',' ORDER BY id) FROM ") + table),
              "2,4,5")
        << table;
  EXPECT_EQ(journal.records(), (std::vector<std::string>{"task:551", "task:583"}));
}

TEST_F(EventCheckTest, ARunDeletesAtMost500EventsAnd100OccupancyRows) {
  NtpResponder ntp(0);
  useNetworkTime(ntp);
  sql("INSERT INTO tblvantors (datahora) SELECT '2001-01-01' FROM generate_series(1, 501)");
  sql("INSERT INTO tbllotacao (datahora) SELECT '2001-01-01' FROM generate_series(1, 101)");
  server_->CheckVantorInvalidDateEvents();
  EXPECT_EQ(count("tblvantors"), 1);
  EXPECT_EQ(count("tbllotacao"), 1);
}

// A network time a year behind would make every event of the last year an
// event from the future: nothing is deleted, and the operator is told once.
// Without a network time nothing is deleted either.
TEST_F(EventCheckTest, AWrongOrMissingNetworkTimeDeletesNothing) {
  const int64_t now = databaseNow();
  for (const char* table : {"tblvantors", "tbllotacao"})
    sql(std::string("INSERT INTO ") + table + " (id, datahora) VALUES (1, " + at(now, 0) +
        "), (2, '2004-01-01')");
  LogCapture log;
  {
    NtpResponder yearBehind(-31536000);
    useNetworkTime(yearBehind);
    StatusJournal journal(*server_);
    server_->CheckVantorInvalidDateEvents();
    server_->CheckVantorInvalidDateEvents();
    EXPECT_EQ(journal.records(), (std::vector<std::string>{"task:551", "task:556", "task:551",
                                                           "task:556"}));
    EXPECT_EQ(log.count("difere da hora do banco de dados", spdlog::level::warn), 1u);
  }
  // The network server is gone.
  vantor::Settings::instance().set("ntp_timeout_ms", "300");
  server_->CheckVantorInvalidDateEvents();
  for (const char* table : {"tblvantors", "tbllotacao"})
    EXPECT_EQ(count(table), 2) << table;

  // A network time within the bound again: the check works and says so.
  NtpResponder ntp(0);
  useNetworkTime(ntp);
  server_->CheckVantorInvalidDateEvents();
  EXPECT_EQ(count("tblvantors"), 1);
  EXPECT_TRUE(log.contains("funciona de novo", spdlog::level::info));
}

TEST_F(EventCheckTest, FacialEventsGetTheIdOfTheirMediumAHundredARun) {
  sql("INSERT INTO tblvantors (id, midia_tipo, midia_ns32_0, id_midia_bd) VALUES "
      "(1, 16, 55, 0), (2, 16, 0, 0), (3, 16, 56, 7), (4, 4, 57, 0)");
  sql("INSERT INTO tblvantors (id, midia_tipo, midia_ns32_0, id_midia_bd) SELECT 100 + n, 16, "
      "1000 + n, 0 FROM generate_series(1, 100) n");
  StatusJournal journal(*server_);
  // An event gets its id by an update of its own.
  const auto lender = lentConnection();

  server_->CheckVantorFacialMidiaId(lender.get());

  // Of the 101 to fill, 100 are filled by one run.
  const char* unfilled = "tblvantors WHERE midia_tipo=16 AND midia_ns32_0<>0 AND id_midia_bd=0";
  EXPECT_EQ(count(unfilled), 1);
  EXPECT_EQ(journal.records(), std::vector<std::string>{"task:623"});
  server_->CheckVantorFacialMidiaId(lender.get());
  EXPECT_EQ(count(unfilled), 0);
  EXPECT_EQ(count("tblvantors WHERE id > 100 AND id_midia_bd = midia_ns32_0"), 100);
  EXPECT_EQ(value("SELECT string_agg(id_midia_bd::text, ',' ORDER BY id) FROM tblvantors WHERE "
                  "id < 100"),
            "55,0,7,0");
}

TEST_F(EventCheckTest, PushButtonAndLineErrorEventsAreRetypedWithoutPersonOrMedium) {
  addEvent(1, 1, "Botoeira saida");
  addEvent(2, 1, "BOTOEIRA erro linha 3");  // a push button, then a line error
  addEvent(3, 11, "Leitor 4 NOT FOUND");
  addEvent(4, 29, "Botoeira entrada");       // retyped already: not selected
  addEvent(5, 11, "Portaria");               // an access event
  StatusJournal journal(*server_);

  server_->CheckVantorBotEvents();

  auto event = [&](int id) {
    return value("SELECT tipo||'|'||localvantor||'|'||datahora||'|'||nome||sobrenome||cargo||"
                 "m_nome||'|'||midia_tipo||midia_ns32_0||id_user_bd||id_midia_bd||'|'||"
                 "(data_edicao IS NOT NULL) FROM tblvantors WHERE id=" +
                 std::to_string(id));
  };
  EXPECT_EQ(event(1), "29|Botoeira saida|2024-05-01 10:00:00||0000|true");
  EXPECT_EQ(event(2), "9|BOTOEIRA erro linha 3|2024-05-01 10:00:00||0000|true");
  EXPECT_EQ(event(3), "9|Leitor 4 NOT FOUND|2024-05-01 10:00:00||0000|true");
  EXPECT_EQ(event(4), "29|Botoeira entrada|2024-05-01 10:00:00|AnaSouzaPorteiraAna Souza|47773"
                      "9|false");
  EXPECT_EQ(event(5), "11|Portaria|2024-05-01 10:00:00|AnaSouzaPorteiraAna Souza|47773"
                      "9|false");
  EXPECT_EQ(journal.records(), std::vector<std::string>{"task:649"});
}

TEST_F(EventCheckTest, AtMostAHundredEventsOfEachKindAreRetypedARun) {
  sql("INSERT INTO tblvantors (tipo, localvantor) SELECT 1, 'Botoeira' FROM generate_series(1, "
      "101)");
  sql("INSERT INTO tblvantors (tipo, localvantor) SELECT 1, 'erro linha' FROM generate_series(1, "
      "101)");
  // An event is retyped by an update of its own.
  const auto lender = lentConnection();
  server_->CheckVantorBotEvents(lender.get());
  EXPECT_EQ(count("tblvantors WHERE tipo=29"), 100);
  EXPECT_EQ(count("tblvantors WHERE tipo=9"), 100);
}

}  // namespace
