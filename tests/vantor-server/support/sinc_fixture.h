#pragma once
// A server of one client whose database is a fresh copy of a test template
// (LATIN1 unless the test sets databaseContent_ before SetUp) and whose hub
// is a simulator on loopback that holds the user and media commands: the
// ground for the synchronisation tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hub_access_commands.h"
#include "hub_simulator.h"
#include "support/pg_test.h"
#include "utils/cBD.h"

class cVantorServer;

namespace vantor::test {

class SincTest : public ::testing::Test {
 protected:
  static constexpr int kClientId = 7;

  void SetUp() override;
  void TearDown() override;

 public:
  // Runs statements as a client of the suite would; fails the test on error.
  void sql(const std::string& text);
  // The first cell of a query ("" for NULL).
  std::string value(const std::string& query);
  // A user row; `hubId` 0 for none.
  void addUser(int id, int tipo, const std::string& sinc, int hubId = 0,
               const std::string& name = "Pessoa");
  // A card medium (type 1 unless given) with its numbers in clear.
  void addCard(int id, int userId, const std::string& sinc, uint32_t number, int hubId = 0,
               int tipo = 1);
  // Holds every request of `group`/`command` on the simulator until the rule
  // is removed; returns the rule's id.
  uint64_t holdHubCommand(char group, char command);
  // Closes the connection of every request of `group`/`command` with
  // `selector` without a reply, until the rule is removed; the rule's id.
  uint64_t dropHubCommand(char group, char command, uint8_t selector);
  // True once a request has reached the held rule.
  bool waitUntilHeld(uint64_t ruleId);

  // One synchronisation pass; true when it found nothing to do.
  bool pass();
  // Passes until one is idle; false when `max` passes were not enough.
  bool settle(int max = 8);
  // The database and the hub agree (support/sync_invariant.h).
  void expectInvariant();
  // An open connection to the test database, to lend to a periodic check as
  // the task runner lends its kept connection to every check it runs. (A
  // check run without one opens its own, and each of its row updates
  // closes it, so the next row opens another.)
  std::unique_ptr<cBD> lentConnection();
  // Records the tests put on the hub as an earlier pass would have left
  // them.
  void putHubUser(uint32_t id, const std::string& name = "Pessoa");
  void putHubMedia(uint32_t id, uint32_t owner);

 protected:
  PgContent databaseContent_ = PgContent::kTemplate;
  std::unique_ptr<PgDatabase> db_;
  std::unique_ptr<hubsim::HubSimulator> hub_;
  std::unique_ptr<cVantorServer> server_;
};

}  // namespace vantor::test
