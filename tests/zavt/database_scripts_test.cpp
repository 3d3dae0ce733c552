#include "zavt/database_scripts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zavt/program_folder.h"
#include "zavt/settings.h"

namespace {

// Unset, the folder is where an installation puts the files: share/ beside
// the program's bin/, whatever the prefix (here the test program's folder
// stands for bin/).
TEST(DatabaseScriptsPath, TheSettingWithoutItsTrailingSlashes) {
  auto& settings = vantor::Settings::instance();
  settings.clear();
  const std::string prefix = std::filesystem::path(u_AppPathBin()).parent_path().string();
  EXPECT_EQ(ZAVT::Files::VANTOR_Database_ScriptsPath(), prefix + "/share/vantor-server/sql");
  settings.set("db_scripts_dir", "/opt/site/sql//");
  EXPECT_EQ(ZAVT::Files::VANTOR_Database_ScriptsPath(), "/opt/site/sql");
  settings.set("db_scripts_dir", "/");
  EXPECT_EQ(ZAVT::Files::VANTOR_Database_ScriptsPath(), "/");
  settings.clear();
}

}  // namespace
