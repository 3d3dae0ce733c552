/*
 * Builds the surroundings of a synchronisation test: a PostgreSQL database named after the test, a
 * hub simulator and a server pointed at both. SetUp makes them in that order, since the settings
 * take the database's connection and the hub's address and are filled in before the server is
 * constructed. Tests then seed rows and hub records, run passes, and compare the two sides at the
 * end.
 */
#include "vantor-server/support/sinc_fixture.h"

#include "hub-sdk/kordex_sdk.h"
#include "support/sync_invariant.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/options.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"
#include "zavt/zavt_vantor.h"

namespace vantor::test {

void SincTest::SetUp() {
  setTimeZone("UTC");
  ASSERT_TRUE(HAL_Timer_StartTick());
  OPTIONS_Clear();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  db_ = std::make_unique<PgDatabase>(std::string("sinc_") + info->name(), databaseContent_);
  ASSERT_TRUE(db_->ok());

  hubsim::SimulatorOptions options;
  options.dir = freshDir(std::string("hub-") + info->test_suite_name() + "-" + info->name());
  hub_ = std::make_unique<hubsim::HubSimulator>(options);
  std::string error;
  ASSERT_TRUE(hub_->start(&error)) << error;
  hubsim::InstallAccessCommands(*hub_);

  resetServerSettings(info->name(), db_->conn());
  Settings::instance().set("hub_address", hub_->hubAddress());
  Settings::instance().set("hub_ca_file", hub_->caFile());
  server_ = std::make_unique<cVantorServer>(kClientId);
  KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 30);
  KORDEX_SDK_MEDIA_DataAlloc(&server_->syncPass.sdkMedia);
}

void SincTest::TearDown() {
  // GoogleTest runs TearDown even when an ASSERT ended SetUp early, so the server may not exist
  // yet. The media data hangs on the server's syncPass and has to be freed before the server goes;
  // the server in turn goes before the hub and database it uses.
  if (server_) KORDEX_SDK_MEDIA_DataFree(&server_->syncPass.sdkMedia);
  server_.reset();
  hub_.reset();
  db_.reset();
  OPTIONS_Clear();
}

void SincTest::sql(const std::string& text) {
  const SqlRows r = runSql(db_->conn(), text);
  ASSERT_TRUE(r.ok) << r.error << "\n" << text;
}

std::string SincTest::value(const std::string& query) { return sqlValue(db_->conn(), query); }

void SincTest::addUser(int id, int tipo, const std::string& sinc, int hubId,
                       const std::string& name) {
  sql("INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) VALUES (" +
      std::to_string(id) + "," + std::to_string(tipo) + ",'" + name + "','" + sinc + "'," +
      std::to_string(hubId) + ")");
}

void SincTest::addCard(int id, int userId, const std::string& sinc, uint32_t number, int hubId,
                       int tipo) {
  // Fills only the clear number columns. The encoded ones, ns32_0c and ns32_1c, are left out, so a
  // pass has to encode the card before sending it.
  sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, id_controladora, grupos) "
      "VALUES (" +
      std::to_string(id) + "," + std::to_string(userId) + "," + std::to_string(tipo) + ",'" +
      sinc + "'," + std::to_string(number) + ",0," + std::to_string(hubId) + ",'0;1')");
}

uint64_t SincTest::holdHubCommand(char group, char command) {
  hubsim::FaultRule rule;
  rule.kind = hubsim::FaultKind::delay;
  rule.ms = hubsim::kForeverTimes;
  rule.match.group = group;
  rule.match.command = command;
  return hub_->addRule(rule);
}

uint64_t SincTest::dropHubCommand(char group, char command, uint8_t selector) {
  hubsim::FaultRule rule;
  rule.kind = hubsim::FaultKind::drop;
  rule.match.group = group;
  rule.match.command = command;
  rule.match.selector = selector;
  return hub_->addRule(rule);
}

bool SincTest::waitUntilHeld(uint64_t ruleId) {
  // Rereads the rules at each poll because the hit count rises while a pass runs. That pass must
  // be on another thread, as the held request blocks it.
  return waitFor([&] {
    for (const auto& r : hub_->rules())
      if (r.id == ruleId && r.hits > 0) return true;
    return false;
  });
}

bool SincTest::pass() {
  server_->SincData();
  // Both conditions count: a pass that sent rows also ends at 1036 but with a total above zero,
  // while one cut short ends elsewhere, such as 1060 when the hub does not answer.
  return server_->syncPass.syncTotal == 0 && server_->sinc.Get("line") == 1036;
}

bool SincTest::settle(int max) {
  // A pass that did work returns false, so settling pending rows takes at least two rounds.
  for (int i = 0; i < max; ++i)
    if (pass()) return true;
  return false;
}

void SincTest::expectInvariant() {
  const auto v = SyncInvariantViolations(db_->conn(), hub_->records());
  EXPECT_TRUE(v.empty()) << JoinedFindings(v);
}

std::unique_ptr<cBD> SincTest::lentConnection() {
  auto lender = std::make_unique<cBD>(db_->c_str(), "SincTest");
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(lender->exec2("SELECT 1"), 1) << lender->GetError();
  return lender;
}

void SincTest::putHubUser(uint32_t id, const std::string& name) {
  hubsim::HubUser u;
  u.id = id;
  u.text = name;
  hub_->records().putUser(u);
}

void SincTest::putHubMedia(uint32_t id, uint32_t owner) {
  hubsim::HubMedia m;
  m.id = id;
  m.ownerId = owner;
  m.hubType = 1;
  m.groups = HubGroupsOf("0;1");  // as addCard's rows hold them
  hub_->records().putMedia(m);
}

}  // namespace vantor::test
