// Logins through cBD: the login check, the administrator's creation, saving
// and loading a login with its groups and modules, the password digest and
// the group and module lookups. No log line may hold a password or its
// digest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/pg_test.h"
#include "support/scoped_state.h"
#include "utils/cBD.h"

using vantor::test::LogCapture;
using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::ScopedSetting;
using vantor::test::sqlValue;

namespace {

// Runs the login side of cBD against a small seeded database: checking, loading and saving logins,
// password digests, and the lookup and granting of groups and modules. A successful Verifica or
// Carregar leaves a login in the object, and later calls such as Permissao and Salvar answer
// according to that login. Results are checked against the tables by separate SQL. The fixture
// captures the log from the start of each test, and TearDown searches it for the passwords and
// digests in use.
constexpr const char* kAdminPassword = "Padrao-Adm1n";
constexpr const char* kAdminDigest = "1171e8f0ef3da382d035e4bcf0be6340";
constexpr const char* kMariaPassword = "Peão-Forte1";
constexpr const char* kMariaDigest = "da143dc63c57a320102253638a664670";  // over Latin-1
constexpr const char* kWrongPassword = "Errada-9911";
constexpr const char* kNewPassword = "Trocada-7788";

std::string digestOf(const char* password) {
  cBD bd;
  // An MD5 digest is 32 hex digits, plus the closing zero.
  char digest[33];
  bd.CriptoSenha(password, digest);
  return digest;
}

// Gives each test the same two logins: maria (100), in two known groups and one unknown, and bia
// (101), in none. Neither an administrator nor a login named admin exists at first, which the
// tests of its creation depend on.
class Logins : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // Groups 10 Portaria and 11 Financeiro; modules 7, 8 and 9; both groups
    // grant module 7. Maria is in both, and in a group the table lacks.
    ASSERT_TRUE(runSql(db_.conn(),
                       "DELETE FROM zavt_login; DELETE FROM zavt_login_grupos;"
                       "DELETE FROM zavt_login_modulos; DELETE FROM zavt_login_grupo_permissao;"
                       "INSERT INTO zavt_login_grupos (id, grupo) VALUES (10, 'Portaria'),"
                       " (11, 'Financeiro'), (12, 'O''Brien');"
                       "INSERT INTO zavt_login_modulos (id, modulo) VALUES (7, 'VANTOR LOGS'),"
                       " (8, 'LOGIN EDITAR'), (9, 'VANTOR BACKUP CRIAR');"
                       "INSERT INTO zavt_login_grupo_permissao VALUES (10, 7), (11, 7), (11, 8),"
                       " (11, 0);"
                       "INSERT INTO zavt_login (id, login, senha2, nome, email, telefone, grupos)"
                       " VALUES (100, 'maria', '" +
                           std::string(kMariaDigest) +
                           "', 'Maria Silva', 'maria@example.com', '555-0100',"
                           " 'Portaria' || chr(2) || 'Financeiro' || chr(2) || 'Sumido'),"
                           " (101, 'bia', '" + digestOf(kNewPassword) + "', 'Bia', '', '', '')")
                    .ok);
  }

  // Runs after the test body but before the members are destroyed, so log_ is still there and also
  // holds what SetUp logged.
  void TearDown() override {
    const std::string logged = log_.text();
    for (const std::string& secret :
         {std::string(kAdminPassword), std::string(kAdminDigest), std::string(kMariaPassword),
          std::string(kMariaDigest), std::string(kWrongPassword), std::string(kNewPassword),
          digestOf(kNewPassword), digestOf(kWrongPassword)})
      EXPECT_EQ(logged.find(secret), std::string::npos) << "the log holds a secret:\n" << logged;
  }

  // The login's record as a client loads it to edit it.
  tpLogin loaded(int id) {
    tpLogin record;
    record.id = id;
    // Uses an object of its own because Carregar replaces the login an object holds; loading
    // through the caller's cBD would change who is saving.
    cBD loader(db_.c_str(), "Logins");
    EXPECT_EQ(loader.Carregar(&record), 0) << loader.GetError();
    return record;
  }
  std::string count(const std::string& where) {
    return sqlValue(db_.conn(), "SELECT count(*) FROM zavt_login WHERE " + where);
  }
  std::string digestStored(const std::string& login) {
    return sqlValue(db_.conn(), "SELECT senha2 FROM zavt_login WHERE login='" + login + "'");
  }

  // First, so that it sees every line the test writes.
  LogCapture log_;
  // Makes kAdminPassword the default password for the whole test, the one with which the admin
  // login can be created.
  ScopedSetting adminPassword_{"admin_default_password", kAdminPassword};
  PgDatabase db_{"cbd_logins"};
};

TEST_F(Logins, ALoginIsCheckedWithItsGroupsAndModules) {
  cBD bd(db_.c_str(), "Logins");
  ASSERT_EQ(bd.Verifica("maria", kMariaPassword, nullptr), 0) << bd.GetError();
  EXPECT_EQ(bd.id(), 100);
  EXPECT_STREQ(bd.Nome(), "Maria Silva");
  EXPECT_STREQ(bd.login(), "maria");
  tpLogin record;
  bd.Dados(&record);
  EXPECT_EQ(record.email, "maria@example.com");
  EXPECT_EQ(record.telephone, "555-0100");
  EXPECT_EQ(record.digest, kMariaDigest);
  EXPECT_EQ(record.password, kMariaPassword) << "kept in memory for the session";

  // The groups column holds names joined by character 2. Portaria and Financeiro are found as 10
  // and 11; Sumido has no row and gives no id.
  EXPECT_EQ(bd.GrupoIds(), (std::vector<int32_t>{10, 11})) << "a group the table lacks is skipped";
  // Group 10 grants 7 and group 11 grants 7, 8 and 0, which merge into 7 and 8.
  EXPECT_EQ(bd.ModuloIds(), (std::vector<int32_t>{7, 8})) << "module 7 once, module 0 never";
  ASSERT_EQ(bd.ModuloNomes().size(), 2u);
  EXPECT_EQ(bd.ModuloNomes()[1], "LOGIN EDITAR");
  EXPECT_FALSE(bd.TodasPermissoes());
  // 0 means granted and 1 refused, the reverse of a bool; a caller testing the result as true or
  // false must mind this.
  EXPECT_EQ(bd.Permissao(7, 0), 0);
  EXPECT_EQ(bd.Permissao(9, 0), 1);

  // An array and not a pointer to a literal, since VerificaGrupo writes the lower-cased name back
  // into it.
  char group[] = "PORTARIA";
  EXPECT_EQ(bd.VerificaGrupo(group), 0);
  EXPECT_STREQ(group, "portaria") << "lower-cased in place";
  char missing[] = "Sumido";
  EXPECT_EQ(bd.VerificaGrupo(missing), 0) << "named by the login, whatever the table holds";
  char other[] = "Diretoria";
  EXPECT_EQ(bd.VerificaGrupo(other), 1);
}

TEST_F(Logins, AWrongLoginOrPasswordGivesSixAndLeavesNoLogin) {
  cBD bd(db_.c_str(), "Logins");
  ASSERT_EQ(bd.Verifica("maria", kMariaPassword, nullptr), 0);
  // A failed check also drops the login the object held before, so a refused user cannot go on
  // with the rights of the former one.
  EXPECT_EQ(bd.Verifica("maria", kWrongPassword, nullptr), 6);
  EXPECT_EQ(bd.id(), 0);
  EXPECT_EQ(bd.Permissao(7, 0), 1) << "the former login's modules are gone";
  // An unknown login gives the same 6 as a wrong password, so the result does not tell which of
  // the two was wrong.
  EXPECT_EQ(bd.Verifica("ninguem", kMariaPassword, nullptr), 6);
  EXPECT_EQ(bd.Verifica("maria' OR '1'='1", kMariaPassword, nullptr), 6);
}

TEST_F(Logins, TheAdministratorsGroupAndTheAdminLoginGrantEveryModule) {
  // joao gets full rights from his group, ADMIN from the login name itself, in capitals and
  // without a group. The rows need no password because Carregar asks for none.
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO zavt_login (login, grupos) VALUES"
                                 " ('joao', 'Portaria' || chr(2) || 'Administradores'),"
                                 " ('ADMIN', '')")
                  .ok);
  for (const char* login : {"joao", "ADMIN"}) {
    SCOPED_TRACE(login);
    cBD bd(db_.c_str(), "Logins");
    tpLogin record;
    record.login = login;
    ASSERT_EQ(bd.Carregar(&record), 0) << bd.GetError();
    EXPECT_TRUE(bd.TodasPermissoes());
    EXPECT_EQ(bd.Permissao(9, 0), 0);
    // No module has this id: with full rights the answer does not depend on the module list.
    EXPECT_EQ(bd.Permissao(12345, 0), 0);
  }
}

TEST_F(Logins, LoadingNeedsAnIdOrALoginText) {
  cBD bd(db_.c_str(), "Logins");
  tpLogin none;
  // A record with neither id nor login text gives 1, apart from the 6 for a login that is not
  // found.
  EXPECT_EQ(bd.Carregar(&none), 1);
  tpLogin unknown;
  unknown.id = 999;
  EXPECT_EQ(bd.Carregar(&unknown), 6);
  tpLogin byId;
  byId.id = 100;
  ASSERT_EQ(bd.Carregar(&byId), 0);
  EXPECT_EQ(byId.login, "maria");
  // Loading knows only the stored digest, so the password stays empty; Salvar takes an empty
  // password to mean that the digest is kept.
  EXPECT_TRUE(byId.password.empty());
}

TEST_F(Logins, AdminIsCreatedOnlyByTheDefaultPasswordAndOnlyOnce) {
  cBD bd(db_.c_str(), "Logins");
  // Tried first, while no admin row exists, since this is the state in which a login attempt may
  // create one.
  EXPECT_EQ(bd.Verifica("admin", kWrongPassword, nullptr), 6);
  EXPECT_EQ(count("login='admin'"), "0") << "a failed login never creates an account";

  // One call does both steps: it creates the missing row and logs in with it.
  ASSERT_EQ(bd.Verifica("admin", kAdminPassword, nullptr), 0) << bd.GetError();
  EXPECT_EQ(count("login='admin'"), "1");
  EXPECT_EQ(digestStored("admin"), kAdminDigest);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT nome || '|' || ativo FROM zavt_login WHERE login='admin'"),
            "Administrador: Login criado automaticamente pelo sistema|1");
  EXPECT_TRUE(bd.TodasPermissoes());

  // Now that the row exists, admin is checked like other logins, and a second success adds no
  // second row.
  EXPECT_EQ(bd.Verifica("admin", kWrongPassword, nullptr), 6);
  EXPECT_EQ(bd.Verifica("admin", kAdminPassword, nullptr), 0);
  EXPECT_EQ(count("login='admin'"), "1");
  EXPECT_TRUE(log_.contains("login admin criado", spdlog::level::info));
}

TEST_F(Logins, SavingALoadedLoginKeepsItsPassword) {
  cBD bd(db_.c_str(), "Logins");
  ASSERT_EQ(bd.Verifica("maria", kMariaPassword, nullptr), 0);
  // Comes without a password, so maria, who is no administrator, may still save the other fields
  // of bia.
  tpLogin bia = loaded(101);
  bia.email = "bia@example.com";
  bia.name = "Bia O'Hara";
  ASSERT_EQ(bd.Salvar(&bia), 0) << bd.GetError();
  EXPECT_EQ(digestStored("bia"), digestOf(kNewPassword));
  // The editor's name and id come from the login held by bd, not from the record that is saved.
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT nome || '|' || email || '|' || editado_por || '|' || "
                                 "editado_por_id FROM zavt_login WHERE id=101"),
            "Bia O'Hara|bia@example.com|Maria Silva|100");
  cBD asBia(db_.c_str(), "Logins");
  EXPECT_EQ(asBia.Verifica("bia", kNewPassword, nullptr), 0);
}

TEST_F(Logins, OnlyTheLoginItselfOrAnAdministratorChangesAPassword) {
  cBD maria(db_.c_str(), "Logins");
  ASSERT_EQ(maria.Verifica("maria", kMariaPassword, nullptr), 0);
  tpLogin bia = loaded(101);
  // This is what turns an allowed edit of another login into a refused one: a new password in the
  // record.
  bia.password = kWrongPassword;
  EXPECT_EQ(maria.Salvar(&bia), 1);
  EXPECT_EQ(digestStored("bia"), digestOf(kNewPassword));
  EXPECT_NE(std::string(maria.GetError()), "");

  tpLogin own;
  // Dados hands over the session's own record, so its id matches the login held by maria and the
  // change is allowed.
  maria.Dados(&own);
  own.password = kWrongPassword;
  ASSERT_EQ(maria.Salvar(&own), 0) << maria.GetError();
  EXPECT_EQ(digestStored("maria"), digestOf(kWrongPassword));

  cBD admin(db_.c_str(), "Logins");
  // The admin row does not exist yet; this call creates it, and with it the administrator needed
  // below.
  ASSERT_EQ(admin.Verifica("admin", kAdminPassword, nullptr), 0);
  bia.password = kAdminPassword;
  ASSERT_EQ(admin.Salvar(&bia), 0) << admin.GetError();
  EXPECT_EQ(digestStored("bia"), kAdminDigest);
}

TEST_F(Logins, SavingNeedsALoginButForTheFirstAdmin) {
  cBD nobody(db_.c_str(), "Logins");
  tpLogin maria;
  maria.id = 100;
  maria.login = "maria";
  EXPECT_EQ(nobody.Salvar(&maria), 1) << "an existing login";
  struct Case {
    const char* login;
    const char* password;
    int result;
  };
  // The cases run in order on one database, each with a cBD that holds no login. Name and password
  // must both be those of the default admin: carlos fails with the right password, admin with a
  // wrong one. The third case creates the row, so the same input fails in the fourth.
  const Case cases[] = {
      {"carlos", kAdminPassword, 1},
      {"admin", kWrongPassword, 1},
      {"admin", kAdminPassword, 0},
      {"admin", kAdminPassword, 1},  // it exists now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    cBD bd(db_.c_str(), "Logins");
    tpLogin record;
    record.login = c.login;
    record.name = "Novo";
    record.password = c.password;
    EXPECT_EQ(bd.Salvar(&record), c.result) << bd.GetError();
  }
  EXPECT_EQ(count("login='carlos'"), "0");
  // With no login in the object there is no name to record as creator, and SYSTEM is stored
  // instead.
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT criado_por || '|' || senha2 FROM zavt_login"
                                 " WHERE login='admin'"),
            std::string("SYSTEM|") + kAdminDigest);
}

TEST(PasswordDigest, IsTheMd5OfTheLatin1BytesWhereLatin1HoldsThePassword) {
  struct Case {
    const char* password;
    const char* digest;
  };
  // The encoding decides the digest: "ação" is four bytes in Latin-1 but six in UTF-8. Changing
  // the choice would make stored digests of accented passwords stop matching.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"ação", "ae4a7803202641a834921dad2d15bb2c"},   // 61 e7 e3 6f
      {"€uro", "36f9d3bb76279be66536e2d4e250c7ad"},  // UTF-8: Latin-1 has no euro sign
  };
  cBD bd;
  for (const Case& c : cases) {
    char digest[33];
    ASSERT_EQ(bd.CriptoSenha(c.password, digest), 0);
    EXPECT_STREQ(digest, c.digest) << c.password;
  }
  EXPECT_EQ(bd.CriptoSenha("abc", nullptr), 1);
}

TEST_F(Logins, GroupsAndModulesAreLookedUpAndGranted) {
  cBD bd(db_.c_str(), "Logins");
  int id = -1;
  EXPECT_EQ(bd.Grupo(&id, "portaria"), 0);
  EXPECT_EQ(id, 10) << "a group's name matches in any case";
  EXPECT_EQ(bd.Grupo(&id, "O'Brien"), 0);
  EXPECT_EQ(id, 12);
  EXPECT_EQ(bd.Modulo(&id, "vantor logs"), 1) << "a module's name matches exactly";
  EXPECT_EQ(bd.Modulo(&id, "VANTOR LOGS"), 0);
  EXPECT_EQ(id, 7);
  u_string name;
  EXPECT_EQ(bd.Grupo(11, name), 0);
  EXPECT_EQ(name, "Financeiro");
  // "Financeiro" needs 11 bytes with its closing zero; a buffer too small gives 1 instead of a
  // shortened name that could pass for another group.
  char small[5];
  EXPECT_EQ(bd.Grupo(11, small, sizeof small), 1) << "never cut";
  char wide[32];
  EXPECT_EQ(bd.Modulo(8, wide, sizeof wide), 0);
  EXPECT_STREQ(wide, "LOGIN EDITAR");
  EXPECT_EQ(bd.Modulo(99, name), 1);

  // Reads the grants of one group straight from the table in id order, as "7,9", or as an empty
  // text when there are none.
  auto grants = [&](int group) {
    return sqlValue(db_.conn(), "SELECT coalesce(string_agg(id_modulo::text, ',' ORDER BY "
                                "id_modulo), '') FROM zavt_login_grupo_permissao WHERE id_grupo=" +
                                    std::to_string(group));
  };
  // Group 10 starts with module 7. Granting 9 twice gives 0 both times and leaves a single row.
  EXPECT_EQ(bd.Permissao_Salvar(10, 9), 0);
  EXPECT_EQ(bd.Permissao_Salvar(10, 9), 0);
  EXPECT_EQ(grants(10), "7,9") << "granted once";
  EXPECT_EQ(bd.Permissao_Salvar(10, 99), 1) << "no such module";
  EXPECT_EQ(bd.Permissao_Salvar(99, 9), 1) << "no such group";
  EXPECT_EQ(bd.Permissao_ApagarTudo(10), 0);
  EXPECT_EQ(grants(10), "");
  // Group 11 still has its seeded rows, including module 0, which ModuloIds leaves out: clearing
  // touches one group.
  EXPECT_EQ(grants(11), "0,7,8");

  // A lookup that cannot run is not a lookup that found something.
  ASSERT_TRUE(runSql(db_.conn(), "DROP TABLE zavt_login_grupos CASCADE").ok);
  // Reset so that the check below shows that a failed lookup leaves the output untouched.
  id = -1;
  EXPECT_EQ(bd.Grupo(&id, "Portaria"), 1);
  EXPECT_EQ(id, -1);
  // Module 9 exists and group 11 did until the drop; the grant is refused because the group can no
  // longer be confirmed.
  EXPECT_EQ(bd.Permissao_Salvar(11, 9), 1);
}

// System mode needs no database: it fills the record with fixed texts, and a module asked for by
// name is granted.
TEST(LoginRecord, SystemModeNamesTheServer) {
  cBD bd;
  bd.SetModoSistema();
  EXPECT_STREQ(bd.Nome(), "SISTEMA");
  EXPECT_STREQ(bd.TerminalNome(), "SERVIDOR/SISTEMA");
  tpLogin record;
  bd.Dados(&record);
  EXPECT_EQ(record.description, "LOGIN DO SISTEMA");
  EXPECT_EQ(bd.TerminalLocalId(), 0);
  EXPECT_EQ(bd.Permissao("QUALQUER MODULO", 0), 0);
}

}  // namespace
