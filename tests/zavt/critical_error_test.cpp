/*
 * Checks the record VANTOR_ErroCritico_LogarSair leaves in the log and on standard error. Each
 * test captures standard error around one call, then checks the captured text and, where a logger
 * is installed, the log. The call returns here, so the checks after it run.
 */
#include "zavt/critical_error.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "zavt/log.h"

namespace {

using vantor::test::LogCapture;

TEST(CriticalError, RecordsWhereAndWhyInTheLogAndOnStandardError) {
  LogCapture log;
  testing::internal::CaptureStderr();
  VANTOR_ErroCritico_LogarSair("vantor-server-bd", "VANTOR_BackupCriar", 412,
                               "the tables cannot be listed");
  const std::string console = testing::internal::GetCapturedStderr();

  const std::string expected =
      "critical error in VANTOR_BackupCriar (vantor-server-bd:412), the program ends: "
      "the tables cannot be listed";
  EXPECT_TRUE(log.contains(expected, spdlog::level::critical)) << log.text();
  EXPECT_EQ(console, expected + "\n");
}

TEST(CriticalError, OutsideTextCannotForgeALineAndIsCut) {
  LogCapture log;
  // The tail far exceeds the 600 characters allowed below, so both records must be shortened.
  const std::string longTail(5000, 'x');
  testing::internal::CaptureStderr();
  VANTOR_ErroCritico_LogarSair("midia_upgrade", "tblusuarios_veic_contatos", 7,
                               ("ERROR: bad row\nFATAL: forged\x1b[2J" + longTail).c_str());
  const std::string console = testing::internal::GetCapturedStderr();

  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  const std::string line = log.lines().front();
  // The doubled backslashes match visible escapes: the line break becomes a backslash and an n,
  // the escape byte a backslash and x1b.
  EXPECT_NE(line.find("ERROR: bad row\\nFATAL: forged\\x1b[2J"), std::string::npos) << line;
  EXPECT_LT(line.size(), 600u);
  // One line on the console too: the record's own line break ends it.
  EXPECT_EQ(console.find('\n'), console.size() - 1) << console;
  EXPECT_EQ(console.find('\x1b'), std::string::npos);
  EXPECT_LT(console.size(), 600u);
}

TEST(CriticalError, NullTextsAndNoLogStillLeaveTheConsoleRecord) {
  // No logger installed: only standard error keeps the record.
  const auto previous = vantor::log::logger();
  // The logger is shared by the whole process, so the previous one is put back after the call.
  vantor::log::setLogger(nullptr);
  testing::internal::CaptureStderr();
  VANTOR_ErroCritico_LogarSair(nullptr, nullptr, 0, nullptr);
  const std::string console = testing::internal::GetCapturedStderr();
  vantor::log::setLogger(previous);
  // Null texts count as empty, which leaves two spaces after "in".
  EXPECT_EQ(console, "critical error in  (:0), the program ends: \n");
}

}  // namespace
