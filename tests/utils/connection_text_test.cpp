// The connection text of an installation's database and the reachability
// probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/log_capture.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "utils/data_reader.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"

using vantor::test::LogCapture;
using vantor::test::PgDatabase;
using ZAVT::DataReader;

namespace {

// What libpq reads from a connection text: keyword → value.
std::map<std::string, std::string> parsed(const std::string& text) {
  std::map<std::string, std::string> out;
  char* error = nullptr;
  // Parsing opens no connection. A malformed text gives a null result and perhaps a message, which
  // libpq allocates and the caller must release with PQfreemem.
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), &error);
  if (opts == nullptr) {
    // No libpq keyword has this form, so a parse failure shows up as a lone odd entry and the
    // expected keywords read as empty strings.
    out["<error>"] = error != nullptr ? error : "?";
    PQfreemem(error);
    return out;
  }
  for (auto* o = opts; o->keyword != nullptr; ++o) {
    // libpq lists every keyword it knows, with a null value for those that are not set. Keeping
    // only the set ones makes the map's size the number of keywords in effect.
    if (o->val != nullptr) out[o->keyword] = o->val;
  }
  PQconninfoFree(opts);
  return out;
}

std::string dbnameOf(const std::string& connText) { return parsed(connText)["dbname"]; }

// Settings and the logger are shared by the whole process, so they are put back around each test;
// otherwise one test's sslmode or password would enter the next one's text.
class ConnectionText : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::Settings::instance().clear();
    cluster_ = vantor::test::readClusterEnv();
    ASSERT_TRUE(cluster_.has_value());
    port_ = std::stoi(cluster_->port);
  }
  // This runs even when a test stops at a failed ASSERT, so the console flag and the settings do
  // not leak.
  void TearDown() override {
    vantor::Settings::instance().clear();
    vantor::log::setLogger(nullptr);
    ZAVT::sSystem::SetConsoleFlag(false);
  }

  std::optional<vantor::test::PgCluster> cluster_;
  int port_ = 0;
};

// A null user or password falls back to a default, and localhost is written as the numeric
// hostaddr. Encryption that is required gives require, wanted but not required gives prefer, and
// without it no sslmode is written, which leaves libpq's default.
TEST_F(ConnectionText, TheTextCarriesEveryValueQuoted) {
  struct Case {
    bool ssl, required;
    const char* tail;
  } cases[] = {
      {true, true, " sslmode='require'"},
      {true, false, " sslmode='prefer'"},
      {false, false, ""},
  };
  for (const auto& c : cases) {
    u_string text = DataReader::connectionString("localhost", nullptr, nullptr, "vantor", 5400,
                                                 c.ssl, c.required, 30);
    EXPECT_EQ(text, std::string("user='zavusr' password='qarv5860' dbname='vantor' "
                                "hostaddr='127.0.0.1' port=5400 connect_timeout=30 keepalives=0") +
                        c.tail);
  }
  // The setting replaces the built-in password only where the caller passes null; the user is
  // given here and is kept.
  vantor::Settings::instance().set("db_default_password", "outra9999");
  auto p = parsed(DataReader::connectionString("127.0.0.1", "u", nullptr, "d", 1, false, false, 5));
  EXPECT_EQ(p["password"], "outra9999");
  EXPECT_EQ(p["user"], "u");
  EXPECT_TRUE(vantor::Settings::isSecret("db_default_password"));
}

TEST_F(ConnectionText, AnAwkwardPasswordAddsNoKeyword) {
  PgDatabase db("conn_text");
  ASSERT_TRUE(db.ok());
  std::string dbname = dbnameOf(db.conn());
  // Each one tries a way out of the quoted value: a blank, a whole keyword, a quote, a backslash,
  // and a quote followed by a keyword. In libpq's format a quote or backslash inside quotes needs
  // a backslash before it.
  const char* passwords[] = {"a b", "x dbname=postgres", "it's", "back\\slash", "' sslmode=disable"};
  for (const char* password : passwords) {
    u_string text = DataReader::connectionString("127.0.0.1", "postgres", password,
                                                 dbname.c_str(), port_, true, false, 10);
    auto p = parsed(text);
    EXPECT_EQ(p["password"], password);
    EXPECT_EQ(p["dbname"], dbname) << password;
    EXPECT_EQ(p["sslmode"], "prefer") << password;
    // The eight are user, password, dbname, hostaddr, port, connect_timeout, keepalives and
    // sslmode. The count alone is not enough: a second dbname would replace the first and still
    // leave eight, hence the checks of the values above.
    EXPECT_EQ(p.size(), 8u) << text;

    // The test cluster trusts loopback logins: the connection opens on the
    // database named, whatever the password holds.
    DataReader r("AwkwardPassword");
    r.Connect(text);
    EXPECT_EQ(r.execGetString("SELECT current_database()", "?"), dbname) << r.error;
  }
}

// The configured mode wins over the arguments, which alone would give prefer. verify-full compares
// the certificate with a host name, so the text carries host for that check beside hostaddr for
// the address to dial.
TEST_F(ConnectionText, TheConfiguredCaAndVerifyFullCanBeChosen) {
  vantor::Settings::instance().set("db_sslmode", "verify-full");
  vantor::Settings::instance().set("db_sslrootcert", cluster_->caFile);
  u_string text =
      DataReader::connectionString("localhost", "postgres", "x", "postgres", port_, true, false, 10);
  auto p = parsed(text);
  EXPECT_EQ(p["sslmode"], "verify-full");
  EXPECT_EQ(p["sslrootcert"], cluster_->caFile);
  EXPECT_EQ(p["host"], "localhost");
  EXPECT_EQ(p["hostaddr"], "127.0.0.1");
  DataReader r("VerifyFull");
  r.Connect(text);
  // The server reports on this very session, so the answer shows that the encrypted connection was
  // opened, not merely asked for.
  EXPECT_EQ(r.execGetString("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()", "?"),
            "true")
      << r.error;

  // A CA that did not sign the server's certificate: a clean failure.
  std::string dir = vantor::test::freshDir("conn-text-ca");
  // A certificate signed by itself is a valid CA file, so the refusal below comes from the
  // mismatch and not from an unreadable file.
  std::string otherCa = dir + "/other.crt";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other "
                         "-keyout " + dir + "/other.key -out " + otherCa + " >/dev/null 2>&1")
                            .c_str()),
            0);
  vantor::Settings::instance().set("db_sslrootcert", otherCa);
  DataReader refused("WrongCa");
  refused.Connect(
      DataReader::connectionString("localhost", "postgres", "x", "postgres", port_, true, true, 10));
  // Connect's result is not looked at; the failed connection shows in the first statement, which
  // answers -1 and leaves libpq's reason in error.
  EXPECT_EQ(refused.exec("SELECT 1"), -1);
  EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;
}

TEST_F(ConnectionText, NothingLogsThePassword) {
  LogCapture logged;
  ZAVT::sSystem::SetConsoleFlag(true);
  // The two calls cover both sources of a password, the caller's and the default. The strings they
  // return are not needed, only what gets logged on the way.
  DataReader::connectionString("localhost", "u", "s3cr3t-pw", "d", 1, true, true, 5);
  DataReader::connectionString("localhost", "u", nullptr, "d", 1, true, true, 5);
  // These two checks prove that something was logged; on an empty log the two negative ones would
  // pass without meaning anything.
  EXPECT_TRUE(logged.contains("localhost"));
  EXPECT_TRUE(logged.contains("T0: "));
  EXPECT_FALSE(logged.contains("s3cr3t-pw"));
  EXPECT_FALSE(logged.contains("qarv5860"));
}

// The probe answers true when no server could be reached and false as soon as one replies, even
// with a refused login. Callers must not read true as connected.
TEST_F(ConnectionText, TheProbeTellsAnAbsentServerFromARefusingOne) {
  EXPECT_TRUE(DataReader::TestConnection("127.0.0.1", 1)) << "nothing listens on port 1";
  EXPECT_FALSE(DataReader::TestConnection("127.0.0.1", port_)) << "it answered, refusing the role";
}

}  // namespace
