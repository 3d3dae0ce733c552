#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "support/test_support.h"
#include "zavt/settings.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::Settings;

class BackupName : public ::testing::Test {
 protected:
  void SetUp() override { Settings::instance().clear(); }
  void TearDown() override { Settings::instance().clear(); }
};

// A path in the folder, without extension, that names the database and the
// client; a name some file already starts with is never handed out again.
TEST_F(BackupName, IsAFreePathInTheFolderNamingDatabaseAndClient) {
  Settings::instance().set("db_conninfo", "host=127.0.0.1 dbname='a/b c.d' user=u password=pw");
  const ZAVT::zavt_vantor config(7, true);
  const std::string folder = vantor::test::freshDir("backup-name");

  const std::string first = config.VANTOR_BackupGerarNome(folder);
  EXPECT_TRUE(std::regex_match(first, std::regex(folder + "/a_b_c_d-7-[0-9]{8}-[0-9]{6}")))
      << first;
  // The trailing slash of a folder is not doubled.
  EXPECT_EQ(config.VANTOR_BackupGerarNome(folder + "/").rfind(folder + "/a_b_c_d-7-", 0), 0u);

  // Taken by a backup of either form: the next names differ from all of them.
  std::ofstream(first + ".ZAVz") << "x";
  const std::string second = config.VANTOR_BackupGerarNome(folder);
  EXPECT_NE(second, first);
  std::ofstream(second + ".ZAVz2.001") << "x";
  const std::string third = config.VANTOR_BackupGerarNome(folder);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
}

}  // namespace
