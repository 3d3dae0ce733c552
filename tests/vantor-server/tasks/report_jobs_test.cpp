// Report jobs against the test PostgreSQL: the report program (a stand-in
// that records its arguments) launched for pending jobs of one format, never
// twice at once for a job, and the messages that deliver the reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_init.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/tasks/report_jobs.h"
#include "zavt/settings.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;

constexpr int kReportClient = 29;

class ReportJobsTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(PLT_Init_LowLevel(), 0);  // the command executor of the report runs
    start(PgContent::kTemplate);
    // The program folder: a link named as the report program, to the stand-in.
    programDir_ = vantor::test::freshDir("report-programs");
    std::filesystem::create_symlink(vantor::test::binaryDir() + "/tests/report-program-stand-in",
                                    programDir_ + "/relatorio");
    auto& settings = vantor::Settings::instance();
    settings.set("program_dir", programDir_);
    settings.set("report_program", "relatorio");
  }
  void TearDown() override {
    // No run is left holding on.
    std::filesystem::remove(programDir_ + "/hold");
    vantor::test::waitFor([] { return RunningReportJobs(kReportClient) == 0; });
  }

  // A job of `format` created `minutes` after 2024-03-01, with `status`.
  void addJob(int id, const std::string& format, int minutes, int status = 3) {
    sql("INSERT INTO reporttask (id, formato, status, dtcriacao) VALUES (" + std::to_string(id) +
        ", '" + format + "', " + std::to_string(status) +
        ", timestamptz '2024-03-01 00:00:00+00' + interval '" + std::to_string(minutes) +
        " minutes')");
  }
  std::vector<std::string> launches() {
    std::ifstream in(programDir_ + "/launches.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::string args(int job) {
    return "-clienteid " + std::to_string(kReportClient) + " -report2 " + std::to_string(job);
  }
  // One pass of a report worker's launches, reporting to the server's
  // outage report as the workers do.
  int checkClient(const char* format) {
    return cVantorServerMulti::Tasks_CheckReport_MultiServer_CheckClient(kReportClient, format,
                                                                         server_->outages);
  }

  std::string programDir_;
};

// 60 pending "xls" jobs: a pass launches the 50 oldest, each once, with the
// client and job ids as separate arguments. While their runs last the next
// pass launches none of them again; once they ended without moving their
// jobs, the pass after launches them again. Jobs of another format, with no
// format or not pending are never launched.
TEST_F(ReportJobsTest, APassLaunchesTheFiftyOldestPendingJobsOfItsFormatOnce) {
  std::vector<int> order;
  for (int i = 0; i < 60; ++i) order.push_back(100 + i);
  std::reverse(order.begin(), order.end());  // inserted newest first
  const int statuses[] = {3, 20, 2000};
  for (int id : order) addJob(id, "xls", id - 100, statuses[id % 3]);
  addJob(1, "csv", -10);
  addJob(2, "", -10);
  addJob(3, "xls", -10, 4);  // taken up by the program already
  std::ofstream(programDir_ + "/hold").put('\n');

  LogCapture log;
  EXPECT_EQ(checkClient("xls"), 0);
  std::vector<std::string> expected;
  for (int id = 100; id < 150; ++id) expected.push_back(args(id));
  ASSERT_TRUE(vantor::test::waitFor([&] { return launches().size() >= 50; }))
      << launches().size();
  auto seen = launches();
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(log.count("EXECUTANDO: " + programDir_ + "/relatorio -clienteid 29 -report2 "), 50u);

  // The runs go on: nothing is launched again.
  EXPECT_EQ(checkClient("xls"), 0);
  EXPECT_EQ(checkClient("pdf"), 0);
  EXPECT_EQ(log.count("EXECUTANDO"), 50u);
  EXPECT_EQ(RunningReportJobs(kReportClient), 50u);

  std::filesystem::remove(programDir_ + "/hold");
  ASSERT_TRUE(vantor::test::waitFor([] { return RunningReportJobs(kReportClient) == 0; }));
  EXPECT_EQ(checkClient("xls"), 0);
  EXPECT_EQ(log.count("EXECUTANDO"), 100u);
  ASSERT_TRUE(vantor::test::waitFor([&] { return launches().size() == 100; }));
  for (const std::string& line : launches())
    EXPECT_TRUE(line.ends_with("-report2 1") == false && line.ends_with("-report2 2") == false &&
                line.ends_with("-report2 3") == false)
        << line;
}

// Without the program's folder or name nothing is launched, said once.
TEST_F(ReportJobsTest, NoProgramSetLaunchesNothing) {
  vantor::Settings::instance().set("report_program", "");
  addJob(100, "xls", 0);
  LogCapture log;
  EXPECT_EQ(checkClient("xls"), 0);
  EXPECT_EQ(checkClient("xls"), 0);
  EXPECT_EQ(log.count("EXECUTANDO"), 0u);
  EXPECT_EQ(RunningReportJobs(kReportClient), 0u);
  EXPECT_TRUE(launches().empty());
}

class ReportMessagesTest : public ReportJobsTest {
 protected:
  void addContactJob(int id, const std::string& created, const std::string& phone,
                     const std::string& email, const std::string& name = "Ana") {
    sql("INSERT INTO reporttask (id, formato, status, dtcriacao, phone, email, solicitante) "
        "VALUES (" + std::to_string(id) + ", 'xls', 3, timestamptz '" + created + "', " + phone +
        ", " + email + ", '" + name + "')");
  }
  // The messages, in the order written: "objid/deliverytype/toemail/toname/
  // status/tipo/clienteid".
  std::string messages() {
    return value(
        "SELECT string_agg(objid || '/' || deliverytype || '/' || toemail || '/' || toname || '/' "
        "|| status || '/' || tipo || '/' || clienteid || '/' || (dtcriacao IS NOT NULL AND "
        "dtstatus IS NOT NULL), ' ' ORDER BY id) FROM tblmessages");
  }
  // One pass of a report worker's message writes, on a connection of its
  // own as the worker keeps one.
  int put() {
    cBD kept(conn().c_str(), "ReportMessagesTest");
    return cVantorServerMulti::Tasks_CheckReport_MultiServer_PutMessageInQueue(
        kReportClient, server_->outages, &kept, &kept);
  }
};

// A job from 2024-02-01 on gets its phone message, then its e-mail message,
// both to the requester and once; an older job, or one whose contacts are
// only blanks, gets none.
TEST_F(ReportMessagesTest, EachJobGetsOneMessagePerDeliveryKind) {
  addContactJob(10, "2024-02-01 00:00:00+00", "' 11 5555-0101 '", "'ana@exemplo.com'");
  addContactJob(11, "2024-01-31 23:59:59+00", "'11 5555-0102'", "'bruno@exemplo.com'");
  addContactJob(12, "2024-05-01 00:00:00+00", "'   '", "NULL");
  addContactJob(13, "2024-05-01 00:00:00+00", "NULL", "'celia@exemplo.com'", "Célia");
  EXPECT_EQ(put(), 0);
  EXPECT_EQ(messages(),
            "10/4/11 5555-0101/Ana/3/103/29/true 10/3/ana@exemplo.com/Ana/3/103/29/true "
            "13/3/celia@exemplo.com/Célia/3/103/29/true");
  EXPECT_EQ(put(), 0);
  EXPECT_EQ(value("SELECT count(*) FROM tblmessages"), "3");
}

// The "xls" and "pdf" workers write the messages of one client at the same
// moment: each job still gets one message per delivery kind.
TEST_F(ReportMessagesTest, TwoWorkersAtOnceWriteEachMessageOnce) {
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 20; ++i)
      addContactJob(1000 * (round + 1) + i, "2024-05-01 00:00:00+00", "'11 5555-0101'",
                    "'ana@exemplo.com'");
    std::thread xls([&] { put(); });
    std::thread pdf([&] { put(); });
    xls.join();
    pdf.join();
    ASSERT_EQ(value("SELECT count(*) FROM (SELECT objid, deliverytype FROM tblmessages GROUP BY "
                    "1, 2 HAVING count(*) > 1) d"),
              "0")
        << "round " << round;
    ASSERT_EQ(value("SELECT count(*) FROM tblmessages"), std::to_string(40 * (round + 1)));
  }
}

// Jobs that cannot be read: 40, logged at error once while it lasts.
TEST_F(ReportMessagesTest, AFailedSelectionIsToldOnce) {
  sql("ALTER TABLE reporttask RENAME TO reporttask_fora");
  LogCapture log;
  EXPECT_EQ(put(), 40);
  EXPECT_EQ(put(), 40);
  EXPECT_EQ(log.count("reporttask", spdlog::level::err), 1u) << log.text();
  sql("ALTER TABLE reporttask_fora RENAME TO reporttask");
  EXPECT_EQ(put(), 0);
}

// Each road of the report workers failing on two passes: one line at error
// naming the client, the road and the reason; once mended, one line at info
// with how long it was out.
TEST_F(ReportMessagesTest, EachRoadsOutageIsToldOnceWithItsRoadAndItsLength) {
  addJob(100, "xls", 0);
  addContactJob(10, "2024-05-01 00:00:00+00", "'11 5555-0101'", "NULL");
  auto launches = [this] {
    checkClient("xls");
    // The launches report from threads of their own.
    ASSERT_TRUE(vantor::test::waitFor([] { return RunningReportJobs(kReportClient) == 0; }));
  };
  auto messages = [this] { put(); };
  auto& settings = vantor::Settings::instance();
  const std::string kNoJobs = "ERRO: ERROR:  relation \"reporttask\" does not exist";
  const struct {
    const char* road;
    std::string reason;  // the reason told, or its beginning
    std::function<void()> fault, mend, pass;
  } cases[] = {
      {"relatórios: trabalhos pendentes", kNoJobs,
       [this] { sql("ALTER TABLE reporttask RENAME TO reporttask_fora"); },
       [this] { sql("ALTER TABLE reporttask_fora RENAME TO reporttask"); }, launches},
      {"relatórios: programa", "programa de relatorios nao iniciado: " + programDir_ + "/ausente",
       [&] { settings.set("report_program", "ausente"); },
       [&] { settings.set("report_program", "relatorio"); }, launches},
      // Before the jobs' selection: once mended, its job has its message and
      // is selected no more.
      {"relatórios: gravação de mensagens", "Erro inserindo mensagem de relatorio: 10 ",
       [this] { sql("ALTER TABLE tblmessages ADD CONSTRAINT recusa CHECK (false) NOT VALID"); },
       [this] { sql("ALTER TABLE tblmessages DROP CONSTRAINT recusa"); }, messages},
      {"relatórios: trabalhos a avisar", kNoJobs,
       [this] { sql("ALTER TABLE reporttask RENAME TO reporttask_fora"); },
       [this] { sql("ALTER TABLE reporttask_fora RENAME TO reporttask"); }, messages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    LogCapture log;
    c.fault();
    c.pass();
    c.pass();
    const std::string told = std::string("clienteid: 29 ") + c.road + ": ";
    EXPECT_EQ(log.countAtLeast("clienteid: 29 relatórios", spdlog::level::warn), 1u) << log.text();
    EXPECT_EQ(log.count(told, spdlog::level::err), 1u) << log.text();
    EXPECT_TRUE(log.contains(told + c.reason, spdlog::level::err)) << log.text();
    c.mend();
    c.pass();
    c.pass();
    EXPECT_EQ(log.count(told + "funciona de novo; fora por ", spdlog::level::info), 1u)
        << log.text();
    EXPECT_EQ(log.count("fora por"), 1u) << log.text();
    EXPECT_FALSE(server_->outages.IsFailing(c.road));
  }
}

}  // namespace
