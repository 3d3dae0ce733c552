/*
 * Gives each access event test a database named after it, a server object and an open connection.
 * SetUp points the settings at that database before the server and the connection are made. A test
 * joins its line from parts, has save hand it to the server, then reads the rows left behind
 * through the same database.
 */
#include "event_test_support.h"

#include "server_test_support.h"
#include "utils/cBD.h"
#include "vantor-server/vantor_server.h"
#include "zavt/options.h"
#include "zavt/u_string.h"

namespace vantor::test {

std::string personBlock(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    // The mark goes before the first part too, so splitting the block of {"Ana", "Silva"} gives
    // three parts, the first empty.
    out += '\x04';
    out += p;
  }
  return out;
}

std::string csvLine(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ';';
    out += fields[i];
  }
  return out;
}

void EventTest::SetUp() {
  setTimeZone("UTC");
  OPTIONS_Clear();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  db_ = std::make_unique<PgDatabase>(std::string("events_") + info->name());
  ASSERT_TRUE(db_->ok());
  resetServerSettings(std::string("events-") + info->name(), db_->conn());
  server_ = std::make_unique<cVantorServer>(kClientId);
  pass_ = std::make_unique<cBD>(db_->c_str(), "EventTest");
}

void EventTest::TearDown() {
  // The connection and the server go before the database they were set up on.
  pass_.reset();
  server_.reset();
  db_.reset();
}

int EventTest::save(const std::string& line, std::string* stored) {
  std::string latin1;
  EXPECT_TRUE(Utf8ToLatin1(line, latin1)) << line;
  // The call gets a writable, zero-terminated Latin-1 copy; stored is what it leaves there.
  std::vector<char> buffer(latin1.begin(), latin1.end());
  buffer.push_back('\0');
  const int result = server_->VANTOR_EVENTO_Save(pass_.get(), buffer.data(), 0,
                                                 &server_->eventSaveText);
  if (stored != nullptr) *stored = Latin1ToUtf8(buffer.data());
  return result;
}

void EventTest::sql(const std::string& text) {
  const SqlRows r = runSql(db_->conn(), text);
  ASSERT_TRUE(r.ok) << r.error << "\n" << text;
}

std::string EventTest::value(const std::string& query) { return sqlValue(db_->conn(), query); }

int EventTest::events() { return std::stoi(value("SELECT count(*) FROM tblvantors")); }

}  // namespace vantor::test
