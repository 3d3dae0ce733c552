/*
 * Builds access events as test input and gives a test the server, database and connection to store
 * them through. A line from accessEventLine goes to save, which turns it into Latin-1 and hands it
 * to VANTOR_EVENTO_Save; value and events then read back what reached the database. SetUp must
 * have succeeded before the non-static methods are used, since they dereference the objects it
 * creates.
 */
#include "vantor-server/support/event_test_support.h"

#include <cstdio>

#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/options.h"
#include "zavt/u_string.h"

namespace vantor::test {

std::string personBlock(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    out += '\x04';
    out += p;
  }
  return out;
}

// Fields go in as they are, with no quoting or escaping, so the caller adds quotes itself, as
// accessEventLine does.
std::string csvLine(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ';';
    out += fields[i];
  }
  return out;
}

std::string accessEventLine(int i, const std::string& who) {
  char date[32];
  // For i from 0 up the hour stays within 8 to 23; i = 3725 gives 2024-03-01 09:02:05.
  std::snprintf(date, sizeof date, "2024-03-%02d %02d:%02d:%02d", 1 + i / 86400,
                8 + i / 3600 % 16, i / 60 % 60, i % 60);
  return csvLine({"11", "\"" + std::string(date) + "\"", "0", "0",
                  "\"" + personBlock({who, "Silva", "Analista", "TI", "Norte", "Sede", "", "",
                                      "", "", "", "123", "555"}) + "\"",
                  "x", "\"Cartão mpid=12\"", "\"Leitor " + std::to_string(i % 4) + "\"",
                  "\"Portaria\"", "\"Cartão\"", "aux", "1", "0", "1234", "20", "4", "md5"});
}

nlohmann::json accessEventObject(int i) {
  char date[32];
  std::snprintf(date, sizeof date, "2024-04-01 10:%02d:%02d", i / 60 % 60, i % 60);
  return {{"uidc", 4},
          {"midc", 20},
          {"tipo", 11},
          {"id_controlador", 0},
          {"date", date},
          {"descricao_acao", "Portaria"},
          {"nome_modulo", "Catraca " + std::to_string(i)},
          {"midia_tipo_descricao", "Cartão"},
          {"midia_descricao", "Cartão mpid=12"},
          {"md5mod", "md5"},
          {"user", {{"nomec", "Ana Silva"}, {"nome", "Ana"}, {"sobrenome", "Silva"}}},
          {"midia", {{"ns32_0", 1234}, {"ns32_1", 0}, {"tipo", 1}}}};
}

void EventTest::SetUp() {
  setTimeZone("UTC");
  OPTIONS_Clear();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  db_ = std::make_unique<PgDatabase>(std::string("events_") + info->name());
  ASSERT_TRUE(db_->ok());
  // Needs the database's connection text, and comes before the server is built so that the server
  // finds this test's settings.
  resetServerSettings(std::string("events-") + info->name(), db_->conn());
  server_ = std::make_unique<cVantorServer>(kClientId);
  pass_ = std::make_unique<cBD>(db_->c_str(), "EventTest");
}

// Reverses the order of SetUp, so the connection and the server are gone before their database. It
// also works after SetUp stopped early, as resetting an empty pointer does nothing.
void EventTest::TearDown() {
  pass_.reset();
  server_.reset();
  db_.reset();
}

int EventTest::save(const std::string& line, std::string* stored) {
  return save(*server_, pass_.get(), line, stored);
}

int EventTest::save(cVantorServer& server, cBD* pass, const std::string& line,
                    std::string* stored) {
  std::string latin1;
  // EXPECT, because ASSERT returns no value and cannot be used in a method returning int.
  EXPECT_TRUE(Utf8ToLatin1(line, latin1)) << line;
  // The save gets a writable, NUL-terminated copy, and `stored` is read from that same buffer
  // afterwards.
  std::vector<char> buffer(latin1.begin(), latin1.end());
  buffer.push_back('\0');
  const int result =
      server.VANTOR_EVENTO_Save(pass, buffer.data(), 0, &server.eventRoad.eventSaveText);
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
