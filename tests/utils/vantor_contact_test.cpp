// The client library's contacts: a row of contatos as given, on the
// caller's connection or on one of its own.
#include "utils/vantor_contact.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/pg_test.h"
#include "utils/cBD.h"
#include "zavt/settings.h"

namespace {

constexpr const char* kContacts =
    "SELECT COALESCE(string_agg(vid||'/'||vtipo||'/'||tipo||'/'||options||'/'||nome||'/'||"
    "contato||'/'||obs||'/'||COALESCE(criado_por,'null')||'/'||(data_criacao IS NOT NULL), ' | ' "
    "ORDER BY id), '') FROM contatos";

TEST(VantorContact, AddsTheContactAsGivenOnEitherConnection) {
  vantor::test::PgDatabase db("contact_add");
  ASSERT_TRUE(db.ok());
  vantor::Settings::instance().set("db_conninfo", db.conn());
  ZAVT::zavt_vantor config(3, true);

  cBD bd(db.c_str(), "VantorContactTest");
  bd.SetModoSistema();
  EXPECT_EQ(VANTOR_CONTACT_Add(config, &bd, 12, 0, 5, 3, "D'Avila, Ana", "ana'@x.com", nullptr), 0);
  EXPECT_EQ(VANTOR_CONTACT_Add(config, nullptr, 13, 2, 3, 0, nullptr, "9 9999", "nota"), 0);
  EXPECT_EQ(vantor::test::sqlValue(db.conn(), kContacts),
            "12/0/5/3/D'Avila, Ana/ana'@x.com//SISTEMA/true | 13/2/3/0//9 9999/nota//true");

  // A contact the table refuses: 1, with the reason in the caller's object,
  // or in the log with the client id.
  const auto refused = vantor::test::runSql(
      db.conn(), "ALTER TABLE contatos ADD CONSTRAINT curto CHECK (length(contato) < 10) NOT VALID");
  ASSERT_TRUE(refused.ok) << refused.error;
  EXPECT_EQ(VANTOR_CONTACT_Add(config, &bd, 12, 0, 5, 0, "A", "longo demais", ""), 1);
  EXPECT_NE(std::string(bd.GetError()).find("curto"), std::string::npos) << bd.GetError();
  vantor::test::LogCapture log;
  EXPECT_EQ(VANTOR_CONTACT_Add(config, nullptr, 13, 0, 5, 0, "A", "longo demais", ""), 1);
  EXPECT_TRUE(log.contains("clienteid: 3 VANTOR_CONTACT_Add: contato de 13 nao gravado",
                           spdlog::level::err))
      << log.text();
  EXPECT_EQ(vantor::test::sqlValue(db.conn(), "SELECT count(*) FROM contatos"), "2");
}

}  // namespace
