// The default access groups: directives made from the board's group files
// for the groups the client's store does not have, and nothing else touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "vantor-server/integrity/default_access_groups.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/system.h"
#include "zavt/zavt_vantor.h"

namespace {

using ZAVT::zavt_vantor;

class DefaultAccessGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::test::resetServerSettings(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(u_AppDataPath() + "/K0617/boot");
    server_ = std::make_unique<cVantorServer>(29);
  }

  void writeGroupFile(int group, const std::string& bytes) {
    std::ofstream(u_AppDataPath() + "/K0617/boot/GRUPO" + std::to_string(group) + ".ZAV",
                  std::ios::binary)
        << bytes;
  }

  std::string storeFile(int group) {
    return ZAVT::sPath::GetAllUsersDataPathZAV("vantor-server/diretivas/29/" +
                                               std::to_string(group) + ".json");
  }

  // The stored directive of `group` as the store's file holds it.
  nlohmann::json stored(int group) {
    std::ifstream in(storeFile(group));
    return nlohmann::json::parse(in, nullptr, false);
  }

  const zavt_vantor& store() { return *server_->config; }

  std::unique_ptr<cVantorServer> server_;
};

TEST_F(DefaultAccessGroupsTest, GroupsWithoutADirectiveGetTheirFilesTextAndMode) {
  writeGroupFile(16, "regras do grupo 16");
  writeGroupFile(17, "regras do grupo 17");
  writeGroupFile(20, std::string(2048, 'a') + std::string(952, 'b'));
  writeGroupFile(21, std::string("antes\0depois", 12));
  writeGroupFile(22, "\xE1rea restrita");  // Latin-1, handed on as it is
  writeGroupFile(201, "fora da faixa");
  // Kept: a group that has its directive, and one the store cannot read.
  ASSERT_EQ(store().DIRETIVA_Salvar(5, "Garagem", "original", 1), 0);
  writeGroupFile(5, "não usado");
  std::ofstream(storeFile(9)) << "{";

  EXPECT_EQ(VANTOR_CriarGruposVantors(server_.get(), 0, nullptr), 0);

  struct Expected {
    int group;
    std::string name;
    std::string text;
    int mode;
  };
  const Expected table[] = {
      {0, "GRUPO 0", "", 1},
      {5, "Garagem", "original", 1},
      {16, "GRUPO 16", "regras do grupo 16", 1},
      {17, "GRUPO 17", "regras do grupo 17", -1},
      {20, "GRUPO 20", std::string(2048, 'a'), -1},
      {21, "GRUPO 21", "antes", -1},
      {22, "GRUPO 22", "\xE1rea restrita", -1},
      {200, "GRUPO 200", "", -1},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.group);
    std::string name, text;
    ASSERT_EQ(store().DIRETIVA_Carregar(static_cast<unsigned char>(e.group), &name, &text),
              zavt_vantor::kDirectiveFound);
    EXPECT_EQ(name, e.name);
    EXPECT_EQ(text, e.text);
    EXPECT_EQ(stored(e.group).value("mode", 0), e.mode);
  }
  std::string name, text;
  EXPECT_EQ(store().DIRETIVA_Carregar(9, &name, &text), zavt_vantor::kDirectiveUnavailable);
  EXPECT_EQ(store().DIRETIVA_Carregar(201, &name, &text), zavt_vantor::kDirectiveNone);

  // A second run adds nothing and changes nothing: a group file changed
  // since does not reach a directive that exists.
  writeGroupFile(16, "regras novas");
  EXPECT_EQ(VANTOR_CriarGruposVantors(server_.get(), 0, nullptr), 0);
  ASSERT_EQ(store().DIRETIVA_Carregar(16, &name, &text), zavt_vantor::kDirectiveFound);
  EXPECT_EQ(text, "regras do grupo 16");
}

TEST_F(DefaultAccessGroupsTest, AnExitArgumentEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(VANTOR_CriarGruposVantors(server_.get(), 1, nullptr), ::testing::ExitedWithCode(0),
              "VANTOR_CriarGruposVantors: exit 0");
  EXPECT_EQ(VANTOR_CriarGruposVantors(server_.get(), 0, nullptr), 0);
}

}  // namespace
