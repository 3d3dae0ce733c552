#include "zavt/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/test_support.h"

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
}

// Every key the README's table of settings documents is one a file may
// hold: an operator who copies one is never refused.
TEST(SettingsNames, EveryKeyTheReadmeDocumentsIsKnown) {
  std::ifstream readme(vantor::test::sourceDir() + "/README.md");
  ASSERT_TRUE(readme.good());
  std::string line;
  bool inTable = false;
  int keys = 0;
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
      EXPECT_TRUE(Settings::isKnown(key)) << key;
      ++keys;
      at = end;
    }
  }
  EXPECT_GT(keys, 50);
}

TEST(SettingsNames, EnvironmentNamesAndSecrets) {
  EXPECT_EQ(Settings::envName("db_conninfo_report"), "VANTOR_DB_CONNINFO_REPORT");
  EXPECT_EQ(Settings::envName("web.cipher-key"), "VANTOR_WEB_CIPHER_KEY");
  EXPECT_TRUE(Settings::isSecret("db_admin_password"));
  EXPECT_TRUE(Settings::isSecret("db_conninfo"));
  EXPECT_FALSE(Settings::isSecret("hub_address"));
}

}  // namespace
