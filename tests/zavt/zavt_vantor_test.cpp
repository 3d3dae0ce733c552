/*
 * Checks how a client configuration is built from the process-wide settings: connection texts,
 * defaults, conversion to UTF-8, JSON and printed output, validation and start-up. The fixture
 * tests fill the settings through set(), then build a zavt_vantor or call a check or start
 * function and look at what it made of them. Settings, environment variables, logger and debug
 * word are shared by the whole process, so the fixture resets them around each test. The
 * group-list test at the end uses static functions only and needs no fixture.
 */
#include "zavt/zavt_vantor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/switches.h"
#include "zavt/timer_service.h"

namespace {

using vantor::Settings;

constexpr const char* kPassword = "s3cr3t-Pw";

class ZavtVantor : public ::testing::Test {
 protected:
  // The two variables are removed because libpq fills a missing host or database from them; a
  // developer's shell could otherwise change the hosts that the tests expect to be empty.
  void SetUp() override {
    Settings::instance().clear();
    unsetenv("PGHOST");
    unsetenv("PGDATABASE");
  }
  // Runs even when an assertion ended the test early, so a debug word left at 1 or an installed
  // logger does not reach the next test.
  void TearDown() override {
    Settings::instance().clear();
    vantor::log::setLogger(nullptr);
    ZAVTS4I.word[ZAVTS4I_DEBUG] = 0;
  }
  static void set(const char* key, const std::string& value) { Settings::instance().set(key, value); }
};

TEST_F(ZavtVantor, ReadsTheClientsConfigurationFromTheSettings) {
  set("client_name", "Condom\xc3\xadnio Azul");
  set("db_conninfo", std::string("host=db.example port=5400 dbname=vantor_7 user=zavusr password=") +
                         kPassword);
  set("hub_address", "10.1.2.3");
  set("server_mode", "nuvem2");
  set("set_clock", "yes");

  ZAVT::zavt_vantor config(7, true);
  EXPECT_EQ(config.ClientId(), 7);
  EXPECT_EQ(config.ClientName(), "Condom\xc3\xadnio Azul");
  EXPECT_EQ(config.ConnInfo(), Settings::instance().get("db_conninfo"));
  EXPECT_EQ(config.ConnInfoReport(), config.ConnInfo());  // no report text: the main one
  EXPECT_EQ(config.DatabaseHost(), "db.example");
  EXPECT_EQ(config.DatabaseName(), "vantor_7");
  EXPECT_EQ(config.ServerMode(), "nuvem2");
  EXPECT_TRUE(config.SetClockAllowed());
  EXPECT_EQ(config.HubAddress(), "10.1.2.3");

  config.SetHubAddress("192.168.0.50");
  EXPECT_EQ(config.HubAddress(), "192.168.0.50");
  EXPECT_EQ(config.HubHandle(), nullptr);
  // Only the address is compared here. The object behind it is not a cKORDEX_CMD, so nothing may
  // be called through this handle.
  auto* fake = reinterpret_cast<cKORDEX_CMD*>(&config);
  config.SetHubHandle(fake);
  EXPECT_EQ(config.HubHandle(), fake);
}

TEST_F(ZavtVantor, ConnectionTextsInBothFormsAndDefaults) {
  // One row is a main and a report connection text with the host and database names expected from
  // each. An empty report text means that the report values come from the main one.
  struct Case {
    const char* main;
    const char* report;
    const char* host;
    const char* dbname;
    const char* reportHost;
    const char* reportName;
  };
  const Case cases[] = {
      {"postgresql://zavusr:pw@pg.local:5400/base2", "host=replica dbname=base2_ro", "pg.local",
       "base2", "replica", "base2_ro"},
      {"dbname=only_db", "", "", "only_db", "", "only_db"},
      {"host='with space' dbname='a b'", "", "with space", "a b", "with space", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main);
    set("db_conninfo", c.main);
    set("db_conninfo_report", c.report);
    // Built anew for each row, after both settings are in place.
    ZAVT::zavt_vantor config(1, true);
    EXPECT_EQ(config.DatabaseHost(), c.host);
    EXPECT_EQ(config.DatabaseName(), c.dbname);
    // With "dbname=only_db" and an empty report text, the expected report text is "dbname=only_db"
    // itself; the first row keeps its own "host=replica dbname=base2_ro".
    EXPECT_EQ(config.ConnInfoReport(), *c.report != '\0' ? c.report : c.main);
    auto j = config.Sysconfig_GetJson();
    EXPECT_EQ(j["db_report_host"], c.reportHost);
    EXPECT_EQ(j["db_report_name"], c.reportName);
  }

  // The libpq environment fills what the text leaves out, as at connection.
  setenv("PGHOST", "envhost", 1);
  set("db_conninfo", "dbname=x");
  set("db_conninfo_report", "");
  // The object is built while PGHOST is still set. EXPECT rather than ASSERT lets the unsetenv
  // below run on a mismatch too.
  EXPECT_EQ(ZAVT::zavt_vantor(1, true).DatabaseHost(), "envhost");
  unsetenv("PGHOST");

  // The settings still hold "dbname=x" here, yet the connection text is empty: with false as
  // second argument the object keeps its blank values and the settings do not show in it.
  ZAVT::zavt_vantor empty(9, false);
  EXPECT_EQ(empty.ClientId(), 9);
  EXPECT_EQ(empty.ConnInfo(), "");
  EXPECT_EQ(empty.ServerMode(), "");
  EXPECT_FALSE(empty.SetClockAllowed());
}

TEST_F(ZavtVantor, ConfigurationJsonAndPrintsCarryNoSecret) {
  set("client_name", "Cliente 3");
  set("db_conninfo", std::string("host=h dbname=d user=u password=") + kPassword);
  set("db_conninfo_report", std::string("postgresql://ro:") + kPassword + "@h/d");
  set("hub_address", "10.0.0.2");

  // Capturing starts before the object is built, so anything logged during construction is
  // searched for the password as well.
  vantor::test::LogCapture logged;
  ZAVTS4I.word[ZAVTS4I_DEBUG] = 1;

  ZAVT::zavt_vantor config(3, true);
  nlohmann::json j = config.Sysconfig_GetJson();
  EXPECT_EQ(j["clienteid"], 3);
  EXPECT_EQ(j["nome"], "Cliente 3");
  // No server_mode was set. An object that reads the settings reports "local" then, while one
  // built with false has "".
  EXPECT_EQ(j["server_mode"], "local");
  EXPECT_EQ(j["db_host"], "h");
  EXPECT_EQ(j["db_name"], "d");
  EXPECT_EQ(j["hub_address"], "10.0.0.2");
  EXPECT_EQ(j["set_clock"], false);

  ::testing::internal::CaptureStdout();
  config.PrintInfo();
  const std::string printed = ::testing::internal::GetCapturedStdout();

  // These two checks prove that the print and the log were really captured; without them the
  // searches below would also pass on empty texts.
  EXPECT_NE(printed.find("10.0.0.2"), std::string::npos);
  EXPECT_TRUE(logged.contains("10.0.0.2"));
  // The word "password" must be absent as well, so a connection text with only its value masked
  // would still fail.
  for (const std::string& text : {j.dump(), printed, logged.text()}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find("password"), std::string::npos) << text;
    EXPECT_EQ(text.find("user=u"), std::string::npos) << text;
  }

  // Debug switch off: the log only.
  ZAVTS4I.word[ZAVTS4I_DEBUG] = 0;
  ::testing::internal::CaptureStdout();
  config.PrintInfo();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ZavtVantor, LatinOneSettingsBecomeUtf8SoTheJsonCanBeWritten) {
  set("client_name", "S\xe3o Paulo");  // Latin-1 bytes from an old settings file
  set("db_conninfo", "dbname=x");
  ZAVT::zavt_vantor config(1, true);
  // A lone byte E3 followed by a space is not valid UTF-8, and the JSON library's dump() throws on
  // such text by default. The byte becomes the pair C3 A3; a name that is already UTF-8 stays as
  // it is, as the first test shows.
  EXPECT_EQ(config.ClientName(), "S\xc3\xa3o Paulo");
  EXPECT_NO_THROW(config.Sysconfig_GetJson().dump());
}

TEST_F(ZavtVantor, SettingsCheckNamesTheBadSetting) {
  struct Case {
    const char* key;
    std::string value;
    const char* badKey;
  };
  // The last word has no "=", which makes the whole text invalid although it holds a password. The
  // row checks that the problem text does not quote it.
  const std::string secretGarbage = std::string("host=h password=") + kPassword + " dbname";
  // The number 99999999999 is beyond a 32-bit int, and "LOCAL" shows that the mode is compared
  // with its case.
  const Case cases[] = {
      {"client_id", "abc", "client_id"},
      {"client_id", "0", "client_id"},
      {"client_id", "-4", "client_id"},
      {"client_id", "99999999999", "client_id"},
      {"db_conninfo", "", "db_conninfo"},
      {"db_conninfo", secretGarbage, "db_conninfo"},
      {"db_conninfo", "nosuchoption=1", "db_conninfo"},
      {"db_conninfo_report", "postgresql://[bad", "db_conninfo_report"},
      {"server_mode", "cloud", "server_mode"},
      {"server_mode", "LOCAL", "server_mode"},
      {"set_clock", "maybe", "set_clock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // Each row starts from an otherwise good configuration, so the key reported can only be the
    // row's own. Rows for db_conninfo overwrite the good text.
    Settings::instance().clear();
    set("db_conninfo", "host=h dbname=d");
    set(c.key, c.value);
    std::string key, problem;
    EXPECT_FALSE(ZAVT_VANTOR_CheckSettings(&key, &problem));
    EXPECT_EQ(key, c.badKey);
    EXPECT_NE(problem, "");
    EXPECT_EQ(problem.find(kPassword), std::string::npos);
  }

  // The client_id is left unset in these rows, so its absence is accepted while a bad value is
  // not.
  for (const char* mode : {"local", "nuvem1", "nuvem2"}) {
    Settings::instance().clear();
    set("db_conninfo", "postgresql://u@h/d");
    set("server_mode", mode);
    set("set_clock", "1");
    std::string key, problem;
    EXPECT_TRUE(ZAVT_VANTOR_CheckSettings(&key, &problem)) << key << ": " << problem;
  }
}

TEST_F(ZavtVantor, InitEndsStartUpOnABadSettingWithExitCode78) {
  // The threadsafe style runs the test binary again for the child instead of only forking, which
  // matters because another test in this process starts the timer tick. The child runs this body
  // from its top, so it makes the same settings.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set("db_conninfo", std::string("dbname=d password=") + kPassword);
  set("server_mode", "nuvem9");
  // The exit happens in the child process, and the text is matched against its stderr. The
  // connection text is valid, which leaves server_mode as the setting to complain about.
  EXPECT_EXIT(ZAVT_VANTOR_Init("vesnor"), ::testing::ExitedWithCode(vantor::kExitConfig),
              "setting 'server_mode' must be local, nuvem1 or nuvem2");
}

TEST_F(ZavtVantor, InitStartsTheTimerTickOnce) {
  set("db_conninfo", "host=h dbname=d");
  EXPECT_EQ(ZAVT_VANTOR_Init("vesnor"), 0);
  EXPECT_TRUE(HAL_Timer_TickRunning());
  // A second start-up call must succeed as well, with the tick already running.
  EXPECT_EQ(ZAVT_VANTOR_Init("vesnor"), 0);

  hal_timer timer;
  timer.Initialize(4, "TimerSincData");
  timer = 20;
  // Waiting for the timer to run out shows that the tick really drives timers and is not merely
  // reported as running.
  EXPECT_TRUE(vantor::test::waitFor([&] { return timer.Stopped(); }));
}

// The text form of access-group lists, read and written over one table; a
// written text reads back as the list it came from.
TEST(GroupListText, ReadsAndWritesTheGroupsForm) {
  // Builds the groups 0, 10, ... 190 and the same list with 200 added, each with its text, to
  // stand on both sides of the limit of 20.
  std::vector<int> twenty, twentyOne;
  std::string twentyText, twentyOneText;
  for (int g = 0; g < 21; ++g) {
    if (g < 20) {
      twenty.push_back(g * 10);
      twentyText += (g > 0 ? ";" : "") + std::to_string(g * 10);
    }
    twentyOne.push_back(g * 10);
    twentyOneText += (g > 0 ? ";" : "") + std::to_string(g * 10);
  }
  struct Case {
    std::string text;
    std::vector<int> groups;  // what the text reads as
    std::string written;      // what those groups write
  };
  // Groups run from 0 to 255. In the mixed row the blanks around 4 are dropped, and the empty
  // field, 256, -1 and "5x" are skipped without ending the read, which leaves 4, 255 and 12.
  const Case cases[] = {
      {"0;5;7", {0, 5, 7}, "0;5;7"},
      {"0;5;7;", {0, 5, 7}, "0;5;7"},  // the trailing empty field is no group
      {"", {}, ""},
      {"x;3", {3}, "3"},
      {" 4 ;;255;256;-1;5x;12", {4, 255, 12}, "4;255;12"},
      {twentyText, twenty, twentyText},
      {twentyOneText, twenty, twentyText},  // a longer text: its first 20 fields
  };
  for (const Case& c : cases) {
    std::vector<int> read = {99};  // emptied first
    EXPECT_EQ(ZAVT::zavt_vantor::GROUP_String2Vector(c.text.c_str(), read),
              static_cast<int>(c.groups.size()))
        << c.text;
    EXPECT_EQ(read, c.groups) << c.text;
    EXPECT_EQ(ZAVT::zavt_vantor::GROUP_Vector2String(read), c.written) << c.text;
    std::vector<int> again;
    ZAVT::zavt_vantor::GROUP_String2Vector(c.written.c_str(), again);
    EXPECT_EQ(again, c.groups) << c.text;
  }
  // A longer list is written with its first 20 groups; numbers that are no
  // group are left out.
  EXPECT_EQ(ZAVT::zavt_vantor::GROUP_Vector2String(twentyOne), twentyText);
  EXPECT_EQ(ZAVT::zavt_vantor::GROUP_Vector2String({-1, 3, 256, 4}), "3;4");
  std::vector<int> none = {1};
  // A null text counts as an empty list, and the vector is still emptied.
  EXPECT_EQ(ZAVT::zavt_vantor::GROUP_String2Vector(nullptr, none), 0);
  EXPECT_TRUE(none.empty());
}

}  // namespace
