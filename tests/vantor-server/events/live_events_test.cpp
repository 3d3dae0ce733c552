// The hub event callback: decoded hub events against the test PostgreSQL.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "hub-sdk/kordex_cmd.h"
#include "hub-sdk/kordex_event_channel.h"
#include "hub_event_channel.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "support/test_thread.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/settings.h"

namespace {

using vantor::test::EventTest;

// A hub event as the SDK's decoder delivers it: an access event of `type`
// for the card whose clear numbers are 0 and `low`.
class DecodedEvent {
 public:
  DecodedEvent(int type, uint32_t low, const std::string& location = "Portaria") {
    hubsim::AccessEvent e;
    e.type = type;
    e.mediaType = 1;
    e.numberA = 0;
    e.numberB = low;
    e.location = location;
    e.day = 1, e.month = 3, e.year = 2024, e.hour = 9, e.minute = 0, e.second = 5;
    std::string text = hubsim::EventFrame(hubsim::AccessEventPieces(e));
    text = text.substr(1, text.size() - 2);
    event_.extra = extra_;
    event_.description = description_;
    event_.code_text = code_;
    cKORDEX_CMD handle(1);
    handle.EventDecode(text.c_str(), event_);
  }
  const tpKORDEX_SDK_VANTOR_EVENT& event() const { return event_; }

 private:
  char extra_[4096] = {};
  char description_[KORDEX_SDK_EVENT_DESC_SIZE] = {};
  char code_[KORDEX_SDK_EVENT_CODE_SIZE] = {};
  tpKORDEX_SDK_VANTOR_EVENT event_{};
};

class LiveEvents : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    // Ana's card 1234 (credential 30), encoded as the synchronisation keeps it.
    sql("INSERT INTO tblusuarios (id, nome, id_controladora, sinc) VALUES (5, 'Ana', 5, '1')");
    sql("INSERT INTO tblmidias (id, user_id, tipo, ns32_1, ns32_0, id_controladora, sinc, nome) "
        "VALUES (30, 5, 1, 0, 1234, 21, '1', 'Cartão da Ana')");
    NsCripto(server_.get());
    ASSERT_EQ(value("SELECT ns32_0 FROM tblmidias WHERE id=30"), "0");
  }
  int deliver(int type, uint32_t low, const std::string& location = "Portaria") {
    return KORDEX_Eventos_ModoServico(server_->LiveEventUserData(),
                                      DecodedEvent(type, low, location).event());
  }
  nlohmann::json count() { return server_->evtonline.Get("count"); }
  std::string occupancy() {
    return value("SELECT concat_ws('|', count(*), string_agg(concat_ws(',', mid, ambiente, "
                 "tipo, localvantor), ';')) FROM tbllotacao");
  }
};

TEST_F(LiveEvents, AnEntryOfAKnownCardIsCountedAndMovesOccupancy) {
  EXPECT_EQ(deliver(11, 1234), 0);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(occupancy(), "1|30,1000,11,Portaria");
  EXPECT_EQ(value("SELECT to_char(dhin, 'YYYY-MM-DD HH24:MI:SS') FROM tbllotacao"),
            "2024-03-01 09:00:05");

  // The next one counts on from there, on the same kept connection.
  EXPECT_EQ(deliver(12, 1234, "Sa\xED" "da"), 0);  // Latin-1 on the wire
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(occupancy(), "1|30,1000,12,Saída");
  EXPECT_EQ(events(), 0);  // live events write no event rows
}

TEST_F(LiveEvents, OnlyTheTypesThatMoveACredentialAreCounted) {
  // 18: nothing at all; 9 and 20: looked up, not counted; an unknown card:
  // not counted; 4: a capture, traced only.
  for (int type : {18, 9, 20, 4}) EXPECT_EQ(deliver(type, 1234), 0) << type;
  EXPECT_EQ(deliver(11, 999), 0);
  EXPECT_TRUE(count().is_null());
  EXPECT_EQ(occupancy(), "0");
  EXPECT_NE(server_->eventRoad.liveEventConnection, nullptr);  // 9 and 20 were looked up
}

TEST_F(LiveEvents, ABrokenConnectionIsReplacedForTheNextEvent) {
  ASSERT_EQ(deliver(11, 1234), 0);
  ASSERT_NE(server_->eventRoad.liveEventConnection, nullptr);
  // The database ends the kept connection (an idle-connection clean-up).
  const int pid = PQbackendPID(server_->eventRoad.liveEventConnection->Connect(0, 2));
  ASSERT_GT(pid, 0);
  sql("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  ASSERT_TRUE(vantor::test::waitFor([&] {
    return value("SELECT count(*) FROM pg_stat_activity WHERE pid=" + std::to_string(pid)) == "0";
  }));
  EXPECT_EQ(deliver(12, 1234), 0);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(occupancy(), "1|30,1000,12,Portaria");
}

// A live event whose occupancy the database fails is lost (the hub keeps no
// copy for this road): counted, told at error with the database's reason
// when a run of failures starts and at debug while it lasts, and the end of
// the run is told once.
TEST_F(LiveEvents, AFailedOccupancyIsToldOncePerRunAndCounted) {
  ASSERT_EQ(deliver(11, 1234), 0);
  sql("CREATE FUNCTION recusa() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
      "'lotacao recusada'; END $$;"
      "CREATE TRIGGER recusa BEFORE UPDATE ON tbllotacao FOR EACH STATEMENT EXECUTE PROCEDURE "
      "recusa()");
  vantor::test::LogCapture log;
  EXPECT_EQ(deliver(12, 1234), 0);
  EXPECT_EQ(deliver(11, 1234), 0);
  EXPECT_EQ(log.count("lotacao recusada", spdlog::level::err), 1u);
  EXPECT_EQ(log.count("(1 perdidos até agora)", spdlog::level::err), 1u);
  EXPECT_EQ(log.count("(2 perdidos até agora)", spdlog::level::debug), 1u);
  EXPECT_TRUE(log.contains(
      "clienteid: 9 eventos ao vivo: evento 12 de 2024-03-01 09:00:05, cartão 0/1234"));
  EXPECT_EQ(occupancy(), "1|30,1000,11,Portaria");

  sql("DROP TRIGGER recusa ON tbllotacao; DROP FUNCTION recusa()");
  EXPECT_EQ(deliver(12, 1234), 0);
  EXPECT_TRUE(log.contains("eventos ao vivo: chegam de novo ao banco de dados (2 perdidos até agora)",
                           spdlog::level::info));
  EXPECT_EQ(occupancy(), "1|30,1000,12,Portaria");
}

// In a process of its own (the SDK starts its event channel once per
// process): a server object destroyed while its hub keeps delivering events.
// The events after the destruction find no server; any use of the destroyed
// object would end the child under the address sanitizer.
TEST(LiveEventsLifetime, AServerDestroyedWhileItsHubDeliversEventsIsNotCalledBack) {
  vantor::test::ChildProcess child;
  std::string error;
  ASSERT_TRUE(vantor::test::startTestBody(child, "LiveEventsLifetimeChild.DISABLED_Body",
                                          {"VANTOR_TEST_LIVE_EVENTS_CHILD=1"}, &error))
      << error;
  EXPECT_EQ(child.wait(std::chrono::seconds(180)), 0) << child.out() << child.err();
}

class LiveEventsLifetimeChild : public LiveEvents {};

TEST_F(LiveEventsLifetimeChild, DISABLED_Body) {
  ASSERT_NE(std::getenv("VANTOR_TEST_LIVE_EVENTS_CHILD"), nullptr) << "run by AServerDestroyed...";
  // The hub on an address of its own, so that the server's event-bus client
  // (port 8080 of the hub's host) meets nothing. The listener lives as long
  // as the process: the SDK's event thread outlives the test.
  const std::string host = "127.77." + std::to_string(getpid() % 250) + ".9";
  static auto* hub = new hubsim::EventChannelListener;
  std::string error;
  ASSERT_TRUE(hub->start(host, 0, &error)) << error;
  vantor::Settings::instance().set("hub_address", host + ":1");
  vantor::Settings::instance().set("hub_event_port", std::to_string(hub->port()));
  auto server = std::make_unique<cVantorServer>(kClientId);
  vantor::test::LogCapture log;
  server->VANTORSERVER_Eventos_Init();
  ASSERT_TRUE(vantor::test::waitFor([&] { return hub->openConnections() == 1; }));

  hubsim::AccessEvent e;
  e.type = 11;
  e.numberB = 1234;
  e.location = "Portaria";
  e.day = 1, e.month = 3, e.year = 2024, e.hour = 9;
  const std::string frame = hubsim::EventFrame(hubsim::AccessEventPieces(e));
  std::atomic<bool> pushing{true};
  vantor::test::TestThread pusher(
      [&] {
        while (pushing.load()) hub->push(frame);
      },
      [&] { pushing.store(false); });
  const auto counted = [&] {
    const nlohmann::json n = server->evtonline.Get("count");
    return n.is_number_integer() ? n.get<int>() : 0;
  };
  ASSERT_TRUE(vantor::test::waitFor([&] { return counted() >= 3; }));
  server.reset();  // while events keep coming
  EXPECT_TRUE(vantor::test::waitFor(
      [&] { return log.count("live event 11 after its server ended: ignored") >= 3; }));
  pushing.store(false);
  pusher.join();
}

}  // namespace
