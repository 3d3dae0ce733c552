// The archive routine of the database's data folder, with the program
// runner replaced: it never runs against a database that answers, and a
// missing archiver ends it before the lock file and the service.
#include "vantor-server/integrity/data_folder_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/program_runner.h"
#include "platform/rtc_time.h"
#include "support/free_port.h"
#include "support/pg_test.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;
using vantor::platform::ScopedCommandRunner;

// A runner that records each program and answers with `status`.
struct RecordingRunner {
  std::vector<std::vector<std::string>> runs;
  int status = 0;
  ScopedCommandRunner install() {
    return ScopedCommandRunner([this](const Command& cmd) {
      runs.push_back(cmd.argv);
      CommandResult r;
      r.started = status != 127;
      r.exited = true;
      r.exitCode = status;
      return r;
    });
  }
};

std::string today(const char* format) {
  RTCTime t{};
  RTCGetTime(&t);
  char text[64];
  std::snprintf(text, sizeof text, format, t.year, t.month, t.day);
  return text;
}

TEST(DataFolderArchive, ADatabaseThatAnswersIsNeverArchived) {
  vantor::test::PgDatabase db("archive_running");
  ASSERT_TRUE(db.ok());
  vantor::test::resetServerSettings("archive_running", db.conn());
  RecordingRunner runner;
  auto scoped = runner.install();
  vantor::test::LogCapture log;

  Database_ArchiveDataFolder();

  EXPECT_TRUE(runner.runs.empty());
  EXPECT_TRUE(log.contains("o banco de dados está em execução", spdlog::level::warn));
}

TEST(DataFolderArchive, AMissingArchiverEndsTheRoutineBeforeTheServiceStart) {
  vantor::test::resetServerSettings(
      "archive_stopped", "host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) +
                             " dbname=vantor connect_timeout=5");
  RecordingRunner runner;
  runner.status = 127;
  auto scoped = runner.install();

  Database_ArchiveDataFolder();

  const std::vector<std::vector<std::string>> archiverOnly = {
      {"c:/zavt/app/vantors/bin/7zr-alone.exe", "a", "-t7z", "-m0=lzma2", "-mx9", "-m0d=2m",
       "-v2g", "-mmt", today("c:/zavt/app/bd/data-%04d%02d%02d.7z"), "c:/zavt/app/bd/data"}};
  EXPECT_EQ(runner.runs, archiverOnly);

  // An archiver that works: then the database service is started.
  runner.runs.clear();
  runner.status = 0;
  Database_ArchiveDataFolder();
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.runs[0], archiverOnly[0]);
  EXPECT_EQ(runner.runs[1], (std::vector<std::string>{"sc.exe", "start", "ZAVTPgBd"}));
}

}  // namespace
