// The pull of the hub's stored event log against the simulator: one event a
// pull, deleted only once stored, handed back when it cannot be; the wait
// each outcome loads; and the long-task pass around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hub-sdk/kordex_sdk.h"
#include "hub_device_commands.h"
#include "hub_device_records.h"
#include "support/log_capture.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "zavt/settings.h"
#include "zavt/u_string.h"

namespace {

using vantor::test::accessEventLine;
using vantor::test::csvLine;
using vantor::test::LogCapture;
using vantor::test::personBlock;
using vantor::test::StatusJournal;

// A line of 11 fields: a layout the storage does not know.
const std::string kElevenFields =
    csvLine({"11", "\"2024-03-01 08:00:00\"", "0", "0", "\"" + personBlock({"Ana", "Silva"}) + "\"",
             "x", "\"Cartão\"", "\"Leitor 1\"", "\"Portaria\"", "\"Cartão\"", "aux"});

class StoredEventPull : public vantor::test::SincTest {
 protected:
  void SetUp() override {
    SincTest::SetUp();
    if (HasFatalFailure()) return;
    hubsim::InstallStoredEventCommands(*hub_);
  }

  // Puts a line (UTF-8 here, Latin-1 on the hub) into the hub's log.
  uint32_t store(const std::string& line) {
    hubsim::HubStoredEvent event;
    EXPECT_TRUE(Utf8ToLatin1(line, event.line));
    return hub_->device().addStoredEvent(event);
  }
  // The ids of the hub's log in reading order.
  std::vector<uint32_t> hubLog() {
    std::vector<uint32_t> ids;
    for (const auto& e : hub_->device().storedEvents()) ids.push_back(e.id);
    return ids;
  }
  int events() { return std::stoi(value("SELECT count(*) FROM tblvantors")); }
  uint32_t timerLoad() const { return server_->eventRoad.TimerSincHistorico.lastLoad(); }
  // The pull's records: "ret desc".
  static std::vector<std::string> pullRecords(const StatusJournal& journal) {
    std::vector<std::string> out;
    for (const auto& w : journal.writes())
      if (w.channel == "tasklong" && w.func() == "SincHistorico")
        out.push_back(std::to_string(w.ret()) + " " + w.desc());
    return out;
  }
  // A server of an installation whose server may set the system clock.
  void letTheServerSetTheClock() {
    KORDEX_SDK_MEDIA_DataFree(&server_->syncPass.sdkMedia);
    server_.reset();
    vantor::Settings::instance().set("set_clock", "1");
    server_ = std::make_unique<cVantorServer>(kClientId);
    KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 30);
    KORDEX_SDK_MEDIA_DataAlloc(&server_->syncPass.sdkMedia);
  }
};

TEST_F(StoredEventPull, AnEventIsReadStoredAndDeleted) {
  addUser(1, 1, "0");
  addCard(10, 1, "0", 1234);
  ASSERT_TRUE(settle());
  store(accessEventLine(0));
  StatusJournal journal(*server_);

  server_->SincHistorico();
  EXPECT_EQ(events(), 1);
  // The line reached the storage as the hub wrote it.
  EXPECT_EQ(value("SELECT midia_tipo_desc FROM tblvantors"), "Cartão");
  EXPECT_TRUE(hubLog().empty());
  EXPECT_EQ(pullRecords(journal),
            (std::vector<std::string>{"3 Verificando", "3 Lendo: 1", "3 Salvando: 1",
                                      "3 Lido registro de eventos ID: 1"}));
  EXPECT_EQ(timerLoad(), 1000u);
  // Stored events only: the hub's users and credentials are as they were.
  expectInvariant();
}

// A line of accented text fills more bytes in UTF-8 than on the hub: it is
// still read whole, up to its last field.
TEST_F(StoredEventPull, ALongLineOfAccentedTextIsReadWhole) {
  std::string line = accessEventLine(0);
  std::string padding;
  for (int i = 0; i < 600; ++i) padding += "ã";
  line.replace(line.find("aux"), 3, padding);
  ASSERT_LT(line.size() - 600, 1023u);  // its Latin-1 form fits the hub's line
  store(line);
  server_->SincHistorico();
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(value("SELECT md5mod FROM tblvantors"), "md5");
}

// An event the storage has no layout for goes back to the hub, after the
// others; each pull handles one event.
TEST_F(StoredEventPull, AnEventWithoutLayoutIsHandedBack) {
  const uint32_t unknown = store(kElevenFields);
  const uint32_t known = store(accessEventLine(1));
  StatusJournal journal(*server_);

  server_->SincHistorico();
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(hubLog(), (std::vector<uint32_t>{known, unknown}));
  EXPECT_EQ(pullRecords(journal).back(), "3 Marcando registro de eventos ID: 1 para lêr depois");
  EXPECT_EQ(timerLoad(), 1000u);

  server_->SincHistorico();
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(hubLog(), (std::vector<uint32_t>{unknown}));
}

TEST_F(StoredEventPull, AHubThatDoesNotAnswerKeepsItsLog) {
  store(accessEventLine(0));
  hubsim::FaultRule silent;
  silent.kind = hubsim::FaultKind::drop;
  silent.match.group = 'E';
  silent.match.command = '3';
  hub_->addRule(silent);
  StatusJournal journal(*server_);

  server_->SincHistorico();
  EXPECT_EQ(hubLog(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(pullRecords(journal), (std::vector<std::string>{"3 Verificando", "3 Lendo: 1"}));
  EXPECT_EQ(timerLoad(), 10000u);
  expectInvariant();
}

// The wait each outcome loads, with and without the clock setting.
TEST_F(StoredEventPull, EachOutcomeLoadsItsWait) {
  struct Loads {
    uint32_t empty, handled, failed;
  };
  for (const bool clockSet : {false, true}) {
    SCOPED_TRACE(clockSet ? "the server may set the clock" : "the clock is left alone");
    if (clockSet) letTheServerSetTheClock();
    const Loads expected = clockSet ? Loads{30000, 5000, 30000} : Loads{15000, 1000, 10000};
    StatusJournal journal(*server_);

    server_->SincHistorico();
    EXPECT_EQ(timerLoad(), expected.empty);
    EXPECT_EQ(pullRecords(journal).back(), "3 Nenhum evento lido!");

    // An empty event is deleted without a save.
    store("");
    server_->SincHistorico();
    EXPECT_TRUE(hubLog().empty());
    EXPECT_EQ(timerLoad(), expected.handled);

    // A save that fails on the database: told with the line, and the event
    // stays on the hub.
    store(accessEventLine(2));
    sql("ALTER TABLE tblvantors RENAME TO tblvantors_fora");
    LogCapture log;
    server_->SincHistorico();
    sql("ALTER TABLE tblvantors_fora RENAME TO tblvantors");
    EXPECT_EQ(timerLoad(), expected.failed);
    EXPECT_EQ(hubLog().size(), 1u);
    EXPECT_EQ(events(), 0);
    EXPECT_EQ(server_->tasklong.Get("ret"), 1);
    EXPECT_TRUE(log.contains("clienteid: 7 ERRO SALVANDO NO BD: EVENTO ID: ", spdlog::level::err))
        << log.text();
    EXPECT_TRUE(log.contains("Portaria", spdlog::level::err)) << log.text();
    hub_->device().eraseStoredEvent(hubsim::kAllStoredEvents);
  }
}

TEST_F(StoredEventPull, NothingIsAskedWhileTheIndexCheckRuns) {
  store(accessEventLine(0));
  server_->running.indexCheck = 1;
  server_->eventRoad.TimerSincHistorico = 777;
  const size_t asked = hub_->journal().entries().size();
  StatusJournal journal(*server_);

  server_->SincHistorico();
  EXPECT_EQ(pullRecords(journal),
            (std::vector<std::string>{"3 Aguardando o fim da verificação de índices..."}));
  EXPECT_EQ(hub_->journal().entries().size(), asked);
  EXPECT_EQ(hubLog().size(), 1u);
  EXPECT_EQ(timerLoad(), 777u);
}

// On a lent connection: an empty log opens none; a save uses it and leaves
// it open.
TEST_F(StoredEventPull, ALentConnectionOpensOnlyForASave) {
  cBD lender(db_->c_str(), "lender");
  server_->SincHistorico(&lender);
  EXPECT_FALSE(lender.ConnectionUsable());

  store(accessEventLine(0));
  server_->SincHistorico(&lender);
  EXPECT_EQ(events(), 1);
  EXPECT_TRUE(lender.ConnectionUsable());
}

// The long-task pass: nothing before the one-time tasks are done or while a
// resynchronisation runs; otherwise the pull, then the repair.
TEST_F(StoredEventPull, TheLongTaskPassRunsThePullThenTheRepair) {
  store(accessEventLine(0));
  StatusJournal journal(*server_);
  const auto funcs = [&] {
    std::vector<std::string> out;
    for (const auto& w : journal.writes())
      if (w.channel == "tasklong" && (out.empty() || out.back() != w.func()))
        out.push_back(w.func());
    return out;
  };

  server_->DoTasksLong();  // the one-time tasks are pending
  server_->startupSteps.pendingOneTimeTasks = kPendingDone;
  server_->running.resync = 1;
  server_->DoTasksLong();
  EXPECT_TRUE(funcs().empty());
  EXPECT_EQ(hubLog().size(), 1u);

  server_->running.resync = 0;
  server_->DoTasksLong();
  EXPECT_EQ(funcs(),
            (std::vector<std::string>{"SincHistorico", "SincHistorico_Process_Check_InvalidData"}));
  EXPECT_TRUE(hubLog().empty());
  EXPECT_EQ(events(), 1);
}

}  // namespace
