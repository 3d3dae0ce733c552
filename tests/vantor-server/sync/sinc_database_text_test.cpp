// Database text and the synchronisation pass: people whose names hold
// characters Latin-1 cannot hold still reach the hub, on a UTF8 database
// and on a LATIN1 one; a row the database refuses for its own text is
// refused alone and the pass goes on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/sync_invariant.h"
#include "utils/cBD.h"
#include "utils/sql_state.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;
using vantor::test::SincTest;
using vantor::test::SyncInvariantViolations;

class SincTextTest : public SincTest {
 protected:
  std::string hubName(int userId) {
    const std::string hubId =
        value("SELECT id_controladora FROM tblusuarios WHERE id=" + std::to_string(userId));
    const auto user = hub_->records().user(static_cast<uint32_t>(std::stoul(hubId)));
    return user ? user->fields()[0] : "(not on the hub)";
  }
};

struct Person {
  int id;
  const char* name;
  const char* onHub;  // Latin-1, as the hub holds it
  bool latin1;        // a LATIN1 database can hold the name
};

const Person kPeople[] = {
    {1, "Ana Ação", "Ana A\xE7\xE3o", true},
    {2, "Euro € Person", "Euro ? Person", false},
    {3, "Zé Emoji 😀", "Z\xE9 Emoji ?", false},
    {4, "Plain Name", "Plain Name", true},
};

struct Encoding {
  const char* name;
  PgContent content;
  bool utf8;
};

void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

class SincEncodingTest : public SincTextTest, public ::testing::WithParamInterface<Encoding> {
 protected:
  SincEncodingTest() { databaseContent_ = GetParam().content; }
};

TEST_P(SincEncodingTest, EveryNameTheDatabaseHoldsReachesTheHub) {
  const bool utf8 = GetParam().utf8;
  ASSERT_EQ(value("SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE "
                  "datname=current_database()"),
            utf8 ? "UTF8" : "LATIN1");
  LogCapture log;
  cBD client(db_->c_str(), "client");
  for (const Person& p : kPeople) {
    SCOPED_TRACE(p.name);
    const std::string id = std::to_string(p.id);
    const int written = client.exec2(("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (" +
                                      id + ", 1, '" + p.name + "', '0')")
                                         .c_str());
    if (utf8 || p.latin1) {
      ASSERT_EQ(written, 0) << client.GetError();
      addCard(10 + p.id, p.id, "0", 1000 + p.id);
      continue;
    }
    // The database refuses the statement with its own error, recognised by
    // its SQLSTATE, and nothing else is touched.
    EXPECT_EQ(written, -1);
    EXPECT_TRUE(vantor::db::IsEncodingError(client.LastSqlState())) << client.LastSqlState();
    EXPECT_NE(std::string(client.GetError()).find("LATIN1"), std::string::npos)
        << client.GetError();
    EXPECT_EQ(value("SELECT count(*) FROM tblusuarios WHERE id=" + id), "0");
    EXPECT_EQ(client.exec2("SELECT 1"), 1) << "the session goes on";
  }

  ASSERT_TRUE(settle());
  for (const Person& p : kPeople) {
    SCOPED_TRACE(p.name);
    if (!utf8 && !p.latin1) continue;
    const std::string id = std::to_string(p.id);
    EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=" + id), "1");
    EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE user_id=" + id), "1");
    EXPECT_EQ(hubName(p.id), p.onHub);
    // The database keeps the name as it was written; it reads back the same.
    EXPECT_EQ(value("SELECT nome FROM tblusuarios WHERE id=" + id), p.name);
    pg_result* r = nullptr;
    ASSERT_EQ(client.exec2(("SELECT nome FROM tblusuarios WHERE id=" + id).c_str(), &r), 1);
    EXPECT_EQ(client.GetString(r, 0, 0), p.name);
    cBD::resClear(&r);
  }
  expectInvariant();

  // A name sent with '?' is noted once, however often the user is sent.
  sql("UPDATE tblusuarios SET sinc='0'");
  ASSERT_TRUE(settle());
  for (const Person& p : kPeople) {
    const std::string line = "usuario " + std::to_string(p.id) + ": enviado ao cKordex com '?'";
    EXPECT_EQ(log.count(line), utf8 && !p.latin1 ? 1u : 0u) << p.name;
    if (utf8 && !p.latin1) {
      EXPECT_TRUE(log.contains(line + " no lugar dos caracteres que o Latin-1 nao representa (nome)",
                               spdlog::level::info));
    }
  }
  expectInvariant();
}

INSTANTIATE_TEST_SUITE_P(Databases, SincEncodingTest,
                         ::testing::Values(Encoding{"Utf8", PgContent::kTemplateUtf8, true},
                                           Encoding{"Latin1", PgContent::kTemplate, false}),
                         [](const ::testing::TestParamInfo<Encoding>& info) {
                           return std::string(info.param.name);
                         });

// A statement about one row that the database refuses for the row's text: the
// row is refused with the database's reason, and the rest go through.
struct RowTextCase {
  const char* name;
  // Makes the database refuse a statement about user 2 or medium 12;
  // returns what takes the fault away again.
  std::function<std::function<void()>(SincTextTest&)> apply;
  const char* refusedQuery;  // the refused row's code and note
  const char* refused;       // what that query gives
  const char* reason;        // part of the note: the database's own message
};

void PrintTo(const RowTextCase& c, std::ostream* os) { *os << c.name; }

class SincRowTextTest : public SincTextTest, public ::testing::WithParamInterface<RowTextCase> {};

TEST_P(SincRowTextTest, TheRowIsRefusedAloneAndThePassGoesOn) {
  addUser(1, 1, "0", 0, "Ana");
  addCard(11, 1, "0", 1001);
  addUser(2, 1, "0", 0, "Bia");
  addCard(12, 2, "0", 1002);
  addCard(13, 2, "0", 1003);
  addUser(3, 1, "0", 0, "Caio");
  addCard(14, 3, "0", 1004);
  const RowTextCase& c = GetParam();
  auto heal = c.apply(*this);

  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->sinc.Get("line"), 1036) << "the pass ran to its end";
  const std::string refused = value(c.refusedQuery);
  EXPECT_EQ(refused.substr(0, std::string(c.refused).size()), c.refused) << refused;
  EXPECT_NE(refused.find(c.reason), std::string::npos) << refused;
  for (int user : {1, 3}) {
    EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=" + std::to_string(user)), "1");
    EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE sinc='1' AND user_id=" +
                    std::to_string(user)),
              "1");
  }
  // Nothing is left waiting for the refused row.
  EXPECT_TRUE(pass());
  heal();
  expectInvariant();
}

// Sets up a trigger that refuses, as a database that cannot hold a text
// does, the update that marks `table`'s row `id` as sent.
std::function<void()> refuseMarkOf(SincTextTest& t, const std::string& table, int id) {
  t.sql("CREATE FUNCTION refuse_text() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION 'character with byte sequence 0xe2 0x82 0xac in encoding \"UTF8\" has no "
        "equivalent in encoding \"LATIN1\"' USING ERRCODE = '22P05'; END $$;"
        "CREATE TRIGGER refuse_text BEFORE UPDATE ON " + table +
        " FOR EACH ROW WHEN (NEW.id = " + std::to_string(id) +
        " AND NEW.sinc = '1') EXECUTE FUNCTION refuse_text();");
  return [&t, table] { t.sql("DROP TRIGGER refuse_text ON " + table); };
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SincRowTextTest,
    ::testing::Values(
        RowTextCase{"UserRowThatCannotBeRead",
                    [](SincTextTest& t) -> std::function<void()> {
                      // The row's name cannot be read: the users table is
                      // seen through a view whose name column fails for user
                      // 2 as the server fails a text it cannot convert.
                      t.sql("ALTER TABLE tblusuarios RENAME TO tblusuarios_rows;"
                            "DO $$ DECLARE cols text; BEGIN "
                            "SELECT string_agg(CASE WHEN column_name = 'nome' THEN "
                            "'CASE WHEN id = 2 THEN convert_from(decode(''ff'' || repeat(''00'', "
                            "id - 2), ''hex''), ''UTF8'') ELSE nome END AS nome' ELSE "
                            "quote_ident(column_name) END, ', ' ORDER BY ordinal_position) INTO cols "
                            "FROM information_schema.columns WHERE table_schema = 'public' AND "
                            "table_name = 'tblusuarios_rows'; "
                            "EXECUTE 'CREATE VIEW tblusuarios AS SELECT ' || cols || "
                            "' FROM tblusuarios_rows'; END $$;");
                      return [&t] {
                        t.sql("DROP VIEW tblusuarios;"
                              "ALTER TABLE tblusuarios_rows RENAME TO tblusuarios;");
                      };
                    },
                    "SELECT concat_ws(' ', sinc, sinc_error) FROM tblusuarios WHERE id=2",
                    "0 RECUSADO [", "invalid byte sequence for encoding \"UTF8\": 0xff"},
        RowTextCase{"UserMarkTheDatabaseRefuses",
                    [](SincTextTest& t) { return refuseMarkOf(t, "tblusuarios", 2); },
                    "SELECT concat_ws(' ', sinc, sinc_error) FROM tblusuarios WHERE id=2",
                    "0 RECUSADO [", "has no equivalent in encoding"},
        RowTextCase{"MediumMarkTheDatabaseRefuses",
                    [](SincTextTest& t) { return refuseMarkOf(t, "tblmidias", 12); },
                    "SELECT concat_ws(' ', sinc, sinc_error) FROM tblmidias WHERE id=12", "E ",
                    "has no equivalent in encoding"}),
    [](const ::testing::TestParamInfo<RowTextCase>& info) { return std::string(info.param.name); });

}  // namespace
