#include "zavt/database_scripts.h"

#include <gtest/gtest.h>

#include "zavt/settings.h"

namespace {

TEST(DatabaseScriptsPath, TheSettingWithoutItsTrailingSlashes) {
  auto& settings = vantor::Settings::instance();
  settings.clear();
  EXPECT_EQ(ZAVT::Files::VANTOR_Database_ScriptsPath(), "/usr/share/vantor-server/sql");
  settings.set("db_scripts_dir", "/opt/site/sql//");
  EXPECT_EQ(ZAVT::Files::VANTOR_Database_ScriptsPath(), "/opt/site/sql");
  settings.set("db_scripts_dir", "/");
  EXPECT_EQ(ZAVT::Files::VANTOR_Database_ScriptsPath(), "/");
  settings.clear();
}

}  // namespace
