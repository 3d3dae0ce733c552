#pragma once
// A server of one client on a fresh database, ready to store access events
// the way the history import hands them over: Latin-1 lines from a hub file,
// saved on the import pass's own connection.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/pg_test.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"

namespace vantor::test {

// A person block: 0x04 before each part (part 0 is the empty text before the
// first separator).
std::string personBlock(std::initializer_list<std::string> parts);

// Fields joined with ';'.
std::string csvLine(const std::vector<std::string>& fields);

// Access event line i (UTF-8): an entry (type 11) of `who` with card 1234
// through reader i % 4, i seconds after 2024-03-01 08:00:00, naming the
// credential and its owner by their hub numbers (20 and 4).
std::string accessEventLine(int i, const std::string& who = "Ana");
// Access event object i of a JSON events file: an entry of Ana with card
// 1234 at "Catraca i", i seconds after 2024-04-01 10:00:00.
nlohmann::json accessEventObject(int i);

class EventTest : public ::testing::Test {
 protected:
  static constexpr int kClientId = 9;

  void SetUp() override;
  void TearDown() override;

  // Saves one line (UTF-8 here, Latin-1 as the hub writes it) through the
  // lock, on the pass's connection. `stored` (when given) receives the line
  // as the save left it.
  int save(const std::string& line, std::string* stored = nullptr);
  // The same through another server object on the same database (as a
  // second server process would), on its connection `pass`.
  static int save(cVantorServer& server, cBD* pass, const std::string& line,
                  std::string* stored = nullptr);
  void sql(const std::string& text);
  std::string value(const std::string& query);
  int events();  // rows of tblvantors

  std::unique_ptr<PgDatabase> db_;
  std::unique_ptr<cVantorServer> server_;
  std::unique_ptr<cBD> pass_;  // the import pass's connection
};

}  // namespace vantor::test
