#include "zavt/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "support/test_support.h"
#include "zavt/program_folder.h"

namespace {

using vantor::Settings;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vantor::test::freshDir("settings");
    path_ = dir_ + "/vantor-server.conf";
  }
  void TearDown() override {
    unsetenv("VANTOR_HUB_ADDRESS");
    unsetenv("VANTOR_CLIENT_ID");
  }
  void write(const std::string& text) { std::ofstream(path_) << text; }

  std::string dir_, path_;
  Settings settings_;
};

TEST_F(SettingsTest, DefaultsThenFileThenEnvironment) {
  write("# site settings\n[database]\ndb_conninfo = \"host=db dbname=vantor\"\n"
        "[hub]\nhub_address=10.0.0.5\nclient_id = 3\n");
  setenv("VANTOR_HUB_ADDRESS", "hub.local:8443", 1);
  std::string error;
  ASSERT_TRUE(settings_.loadFile(path_, true, &error)) << error;
  EXPECT_EQ(settings_.get("db_conninfo"), "host=db dbname=vantor");
  EXPECT_EQ(settings_.get("hub_address"), "hub.local:8443");
  EXPECT_EQ(settings_.origin("hub_address"), "the environment (VANTOR_HUB_ADDRESS)");
  EXPECT_EQ(settings_.getInt("client_id", 1), 3);
  EXPECT_EQ(settings_.origin("client_id"), path_);
  EXPECT_EQ(settings_.get("status_port"), "9094");
  EXPECT_EQ(settings_.origin("status_port"), "the built-in default");
}

TEST_F(SettingsTest, BadFilesAndValues) {
  std::string error;
  EXPECT_FALSE(settings_.loadFile(dir_ + "/missing.conf", true, &error));
  EXPECT_NE(error.find("missing.conf"), std::string::npos);
  EXPECT_TRUE(settings_.loadFile(dir_ + "/missing.conf", false, &error));

  write("client_id = 3\nthis line has no equals sign\n");
  EXPECT_FALSE(settings_.loadFile(path_, true, &error));
  EXPECT_NE(error.find(":2:"), std::string::npos);

  write("client_id = three\n");
  ASSERT_TRUE(settings_.loadFile(path_, true, &error));
  EXPECT_EQ(settings_.getInt("client_id", 1), std::nullopt);

  // A key the program does not know is no setting: file and line, and the
  // known key it most likely meant. Letter case does not count.
  write("client_id = 3\n[hub]\nHUB_ADRESS = 10.0.0.5\n");
  EXPECT_FALSE(settings_.loadFile(path_, true, &error));
  EXPECT_EQ(error, path_ + ":3: unknown setting 'hub_adress' (did you mean 'hub_address'?)");
  write("DB_CONNINFO = dbname=x\nHub_Address = 10.0.0.5\n");
  EXPECT_TRUE(settings_.loadFile(path_, true, &error)) << error;
  EXPECT_EQ(settings_.get("hub_address"), "10.0.0.5");

  // A key only earlier builds read (the task key of the signed task rows)
  // does not stop a file written for them; its value is not kept.
  write("client_id = 4\ntask_signing_key = 00ff\n");
  EXPECT_TRUE(settings_.loadFile(path_, true, &error)) << error;
  EXPECT_EQ(settings_.get("client_id"), "4");
  EXPECT_EQ(settings_.find("task_signing_key"), std::nullopt);
  EXPECT_FALSE(Settings::isKnown("task_signing_key"));
}

// README's table of settings and the program agree both ways: every key the
// table documents is one a file may hold (an operator who copies one is
// never refused), and every key a file may hold is documented (none is
// taken without the operator being told what it does).
TEST(SettingsNames, TheReadmesTableDocumentsExactlyTheKnownKeys) {
  std::ifstream readme(vantor::test::sourceDir() + "/README.md");
  ASSERT_TRUE(readme.good());
  std::string line;
  bool inTable = false;
  std::set<std::string> documented;
  while (std::getline(readme, line)) {
    if (line.rfind("| key | meaning | default |", 0) == 0) inTable = true;
    if (!inTable) continue;
    if (line.rfind("|", 0) != 0) break;
    // The first column names one key or several, each in backquotes.
    const std::string first = line.substr(1, line.find('|', 1) - 1);
    for (size_t at = first.find('`'); at != std::string::npos; at = first.find('`', at + 1)) {
      const size_t end = first.find('`', at + 1);
      if (end == std::string::npos) break;
      const std::string key = first.substr(at + 1, end - at - 1);
      EXPECT_TRUE(Settings::isKnown(key)) << key << " is documented and is no setting";
      documented.insert(key);
      at = end;
    }
  }
  EXPECT_GT(documented.size(), 50u);
  for (const std::string& key : Settings::knownKeys())
    EXPECT_EQ(documented.count(key), 1u) << key << " is a setting README's table does not name";
}

// The sample settings file an installation starts from loads as it is, and
// every key it names, set or commented out ("#key = value"), is a setting.
TEST(SettingsNames, TheSampleFileLoadsAndNamesOnlySettings) {
  const std::string sample = vantor::test::sourceDir() + "/dist/vantor-server.conf.example";
  Settings settings;
  std::string error;
  ASSERT_TRUE(settings.loadFile(sample, true, &error)) << error;
  EXPECT_NE(settings.get("db_conninfo"), "");
  std::ifstream in(sample);
  int keys = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find(" =");
    if (line.empty() || eq == std::string::npos || line.find(' ') < eq) continue;
    const std::string key = line.substr(line[0] == '#' ? 1 : 0, eq - (line[0] == '#' ? 1 : 0));
    EXPECT_TRUE(Settings::isKnown(key)) << line;
    ++keys;
  }
  EXPECT_GT(keys, 5);
}

// The defaults that name installed data files follow the program's prefix,
// as `cmake --install` puts them: share/vantor-server beside its bin/ (here
// the test program's folder stands for bin/).
TEST(SettingsDefaults, InstalledDataFilesFollowTheProgramsPrefix) {
  Settings settings;
  std::string error;
  ASSERT_TRUE(settings.loadFile(vantor::test::freshDir("settings-prefix") + "/none.conf", false,
                                &error))
      << error;
  const std::string data =
      std::filesystem::path(u_AppPathBin()).parent_path().string() + "/share/vantor-server";
  EXPECT_EQ(settings.get("db_scripts_dir"), data + "/sql");
  EXPECT_EQ(settings.get("no_photo_image"), data + "/nophoto.png");
}

TEST(SettingsNames, EnvironmentNamesAndSecrets) {
  EXPECT_EQ(Settings::envName("db_conninfo_report"), "VANTOR_DB_CONNINFO_REPORT");
  EXPECT_EQ(Settings::envName("web.cipher-key"), "VANTOR_WEB_CIPHER_KEY");
  EXPECT_TRUE(Settings::isSecret("db_admin_password"));
  EXPECT_TRUE(Settings::isSecret("db_conninfo"));
  EXPECT_FALSE(Settings::isSecret("hub_address"));
}

}  // namespace
