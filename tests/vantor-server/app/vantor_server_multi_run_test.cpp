// The container's Run, which never returns, in a child process: this same
// test program started again on one disabled test that calls Run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"
#include "zavt/switches.h"
#include "zavt/timer_service.h"

namespace {

constexpr int kClientId = 81;
// The start-up checks every table of the schema before the first tick ends;
// on two busy cores that alone has taken over two minutes.
constexpr auto kStartUpGuard = std::chrono::seconds(400);

bool isDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The child's body: settings from the parent, then Run.
TEST(ServerMultiRunChild, DISABLED_Run) {
  const char* dir = std::getenv("VANTOR_TEST_RUN_DIR");
  const char* conn = std::getenv("VANTOR_TEST_RUN_CONNINFO");
  const char* mode = std::getenv("VANTOR_TEST_RUN_MODE");
  ASSERT_TRUE(dir != nullptr && conn != nullptr && mode != nullptr)
      << "started by the ServerMultiRun tests only";
  vantor::test::setTimeZone("UTC");
  ASSERT_TRUE(HAL_Timer_StartTick());
  vantor::test::resetServerSettings("multi_run_child", conn);
  auto& s = vantor::Settings::instance();
  s.set("data_dir", std::string(dir) + "/data");
  s.set("log_dir", std::string(dir) + "/log");
  s.set("server_mode", mode);
  s.set("client_id", std::to_string(kClientId));
  s.set("log_level", "debug");  // the parent reads the tick's routine lines
  ZAVTS4I.word[ZAVTS4I_DEBUG] = 1;
  cVantorServerMulti multi;
  multi.Run();
}

class ServerMultiRun : public ::testing::Test {
 protected:
  bool startChild(const std::string& mode, const std::string& conn) {
    dir_ = vantor::test::freshDir("multi_run_" + mode);
    std::string error;
    const bool started = vantor::test::startTestBody(
        child_, "ServerMultiRunChild.DISABLED_Run",
        {"VANTOR_TEST_RUN_DIR=" + dir_, "VANTOR_TEST_RUN_CONNINFO=" + conn,
         "VANTOR_TEST_RUN_MODE=" + mode, "ASAN_OPTIONS=detect_leaks=0"},
        &error);
    EXPECT_TRUE(started) << error;
    return started;
  }
  bool foldersMade() const {
    for (const char* name : {"vantor-server", "vantor-server/uploaded", "vantor-server/uploadedp"})
      if (!isDir(dir_ + "/data/" + name)) return false;
    return true;
  }
  std::string dir_;
  vantor::test::ChildProcess child_;
};

// The installation's server starts on worker A, then worker B ticks it.
TEST_F(ServerMultiRun, StartsTheDefaultClientAndItsWorkers) {
  vantor::test::PgDatabase db("multi_run");
  ASSERT_TRUE(db.ok());
  vantor::test::runSql(db.conn(),
                       "INSERT INTO tblmidias (id, user_id, sinc, habilitado, enb_validade, "
                       "data_validade) VALUES (1, 1, '1', 1, 1, NOW() - interval '1 day')");
  ASSERT_TRUE(startChild("local", db.conn()));

  // The start-up sequence's validity step ran.
  EXPECT_TRUE(vantor::test::waitFor([&] {
    return vantor::test::runSql(db.conn(), "SELECT sinc FROM tblmidias WHERE id=1").at(0, 0) == "0";
  }, kStartUpGuard));
  const std::string logFile = dir_ + "/log/" + std::to_string(kClientId) + "-vantor-server.log";
  EXPECT_TRUE(vantor::test::waitFor([&] {
    return readFile(logFile).find("clienteid: " + std::to_string(kClientId) + " END") !=
           std::string::npos;
  }, kStartUpGuard)) << readFile(logFile);
  EXPECT_TRUE(foldersMade());
  child_.stop();
}

// A "nuvem2" installation serves no client here: the folders are made and
// the process only says so, again and again.
TEST_F(ServerMultiRun, Nuvem2ServesNoClient) {
  ASSERT_TRUE(startChild("nuvem2", "host=127.0.0.1 port=1 dbname=nada"));
  std::regex twice("NUVEM2 - vantor-server sinc desativado[^]*NUVEM2 - vantor-server sinc desativado");
  EXPECT_TRUE(child_.waitForOutput(twice)) << child_.out() << child_.err();
  EXPECT_TRUE(foldersMade());
  // No server object was built: the log, which the first one sets up, is not there.
  EXPECT_FALSE(std::ifstream(dir_ + "/log/" + std::to_string(kClientId) + "-vantor-server.log"));
  child_.stop();
}

}  // namespace
