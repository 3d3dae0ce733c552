// The login permission tables kept in step with the modules and the access
// groups.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/system.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;

class LoginModulesCheckTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override {
    start(PgContent::kTemplate);
    sql("INSERT INTO zavt_login_modulos (id, modulo) VALUES "
        "(1, 'MIDIA SALVAR GRUPO->PORTARIA'),"      // no such group: removed
        "(2, 'MIDIA EXCLUIR DO GRUPO->PORTARIA'),"  // likewise
        "(3, 'midia salvar grupo->portaria'),"      // not a media module's prefix: kept
        "(4, 'MIDIA SALVAR GRUPO->GARAGEM'),"
        "(5, 'MIDIA EXCLUIR DO GRUPO-> garagem '),"
        "(6, 'MIDIA SALVAR GRUPO->PORTÃO SUL'),"
        "(7, 'VANTOR LOGS');"
        "INSERT INTO zavt_login_grupo_permissao (id_grupo, id_modulo) VALUES "
        "(1, 4), (1, 99), (2, 3), (2, 99), (3, 1), (3, 7);"
        // Shown groups; one name is longer than the clients' 40-byte buffers.
        "INSERT INTO tblgrupos (grupo, nome, exibir) VALUES "
        "(5, ' Garagem ', 1), (6, 'Grupo de acesso com um nome bem mais longo que quarenta', 1);");
  }

  // The directive store of the server's client, with the groups GARAGEM and
  // PORTÃO SUL.
  void fillStore() {
    std::filesystem::create_directories(u_AppDataPath());
    ASSERT_EQ(server_->config->DIRETIVA_Salvar(5, "Garagem", "", 1), 0);
    ASSERT_EQ(server_->config->DIRETIVA_Salvar(6, "Portão Sul", "", 1), 0);
  }

  std::string modules() {
    return value("SELECT string_agg(id::text, ',' ORDER BY id) FROM zavt_login_modulos");
  }
  std::string permissions() {
    return value("SELECT string_agg(id_grupo || '/' || id_modulo, ',' ORDER BY id_grupo, "
                 "id_modulo) FROM zavt_login_grupo_permissao");
  }
};

TEST_F(LoginModulesCheckTest, ModulesOfGroupsTheStoreDoesNotKnowAndPermissionsOfNoModuleGo) {
  fillStore();
  LogCapture log;

  server_->VANTOR_CheckTableLogins();
  EXPECT_EQ(modules(), "3,4,5,6,7");
  // The permissions are checked first: those of a module removed by this
  // run go at the next.
  EXPECT_EQ(permissions(), "1/4,2/3,3/1,3/7");
  EXPECT_EQ(log.count("removido: o grupo de acesso não existe", spdlog::level::info), 2u);
  EXPECT_EQ(log.count("permissões do módulo de login 99 removidas", spdlog::level::info), 1u);
  EXPECT_EQ(log.countAtLeast("clienteid: 29", spdlog::level::warn), 0u);

  server_->VANTOR_CheckTableLogins();
  EXPECT_EQ(modules(), "3,4,5,6,7");
  EXPECT_EQ(permissions(), "1/4,2/3,3/7");
}

TEST_F(LoginModulesCheckTest, AStoreThatCannotBeReadRemovesNoModule) {
  // A file of the store that is not a directive: a group the store does not
  // show may be that one.
  fillStore();
  std::ofstream(ZAVT::sPath::GetAllUsersDataPathZAV("vantor-server/diretivas/29/9.json")) << "{";
  LogCapture log;

  server_->VANTOR_CheckTableLogins();
  EXPECT_EQ(modules(), "1,2,3,4,5,6,7");
  EXPECT_EQ(permissions(), "1/4,2/3,3/1,3/7");
  EXPECT_EQ(log.count("diretivas dos grupos indisponíveis", spdlog::level::warn), 1u);
  EXPECT_EQ(log.count("módulos de mídia dos grupos mantidos", spdlog::level::warn), 1u);
}

TEST_F(LoginModulesCheckTest, NothingChangesWhileTheIndexCheckRuns) {
  fillStore();
  server_->running.indexCheck = 1;
  LogCapture log;

  server_->VANTOR_CheckTableLogins();
  EXPECT_EQ(modules(), "1,2,3,4,5,6,7");
  EXPECT_EQ(permissions(), "1/4,1/99,2/3,2/99,3/1,3/7");
  EXPECT_EQ(log.count("clienteid: 29"), 1u);
  EXPECT_TRUE(log.contains("clienteid: 29", spdlog::level::debug));
}

}  // namespace
