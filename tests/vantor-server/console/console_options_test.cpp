// The console option table and the job frame's small pieces, in process.
#include "vantor-server/console/console_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vantor-server/console/console_jobs.h"
#include "zavt/options.h"

namespace {

// An end row has all four pointers null. Testing the help text too keeps a flag row apart from it,
// since a flag's help is an empty string and not null.
bool isEndOfRun(const tpConsoleOption& row) {
  return row.option == nullptr && row.help == nullptr && row.flag == nullptr &&
         row.job == nullptr;
}

// Searches both runs, because the range loop passes over the end row between them instead of
// stopping there. The null test must come before strcmp, which may not be given a null pointer.
// The whole name has to match, so "-resinc" does not find "-resinc-all".
const tpConsoleOption* rowOf(const char* option) {
  for (const auto& row : ConsoleOptionTable)
    if (row.option != nullptr && std::strcmp(row.option, option) == 0) return &row;
  return nullptr;
}

TEST(ConsoleOptionTable, TwoRunsOfFlagsThenJobs) {
  // A reader that stops at the first end row sees the first run only.
  int firstRun = 0;
  while (!isEndOfRun(ConsoleOptionTable[firstRun])) ++firstRun;
  // The index of the first end row equals the number of rows before it: 19 flags at 0 to 18 and
  // four jobs at 19 to 22.
  EXPECT_EQ(firstRun, 23);
  EXPECT_TRUE(isEndOfRun(ConsoleOptionTable[kConsoleOptionRows - 1]));

  int flags = 0, jobs = 0, ends = 0;
  for (int i = 0; i < kConsoleOptionRows; ++i) {
    const auto& row = ConsoleOptionTable[i];
    SCOPED_TRACE(i);
    if (isEndOfRun(row)) {
      ++ends;
      continue;
    }
    // Every row is a flag or a job, never both; flags come first.
    EXPECT_NE(row.flag == nullptr, row.job == nullptr) << row.option;
    EXPECT_NE(row.help, nullptr);
    if (row.flag != nullptr) {
      // No job may have been counted yet when a flag turns up. As the count is not reset at an end
      // row, this also keeps flags out of the second run.
      EXPECT_EQ(jobs, 0) << row.option;
      EXPECT_STREQ(row.help, "");
      ++flags;
    } else {
      ++jobs;
    }
  }
  // The three totals add up to 45 rows, so the last end row is at index 44, right after the job at
  // 43.
  EXPECT_EQ(flags, 19);
  EXPECT_EQ(jobs, 24);
  EXPECT_EQ(ends, 2);

  // The first run's jobs, the second run's first and last.
  EXPECT_STREQ(ConsoleOptionTable[19].option, "-check-table");
  EXPECT_STREQ(ConsoleOptionTable[22].option, "-check-database-full");
  EXPECT_STREQ(ConsoleOptionTable[24].option, "-restaurar-backup");
  EXPECT_STREQ(ConsoleOptionTable[43].option, "-delete-all-data-delete-all-data");
}

TEST(ConsoleOptionTable, RowsPointAtTheirFieldsAndJobs) {
  struct FlagCase {
    const char* option;
    std::atomic<int32_t>* field;
  };
  // The two pairs share a field.
  const FlagCase flagCases[] = {
      {"-dbgws", &options.dbg_ws},        {"-dbg-ws", &options.dbg_ws},
      {"-dbg-controladoras", &options.dbg_sinc}, {"-dbg-sinc", &options.dbg_sinc},
      {"-dbg-sinc-media", &options.dbg_sinc_media}, {"-dis-sinc-data", &options.dis_sinc_data},
  };
  for (const auto& c : flagCases) {
    SCOPED_TRACE(c.option);
    const auto* row = rowOf(c.option);
    ASSERT_NE(row, nullptr);
    // Compares addresses, not values: two spellings of one flag must lead to the same atomic.
    EXPECT_EQ(row->flag, c.field);
  }

  struct JobCase {
    const char* option;
    ConsoleJob job;
  };
  const JobCase jobCases[] = {
      {"-check-table", CMD_CheckTable},
      {"-recuperar-copia", VANTOR_CMD_RestaurarBackup},
      {"-resinc-all", VANTOR_ResincALL},
      {"-resinc", VANTOR_Resinc},
      {"-stats-users", VANTOR_StatsUsers},
      {"-delete-temp-tables", DeleteTempTables},
      {"-delete-table-indexes", VANTOR_DeleteTableIndices},
      {"-estacionamento-limpar-tickets", ESTAC_limparTickets},
  };
  for (const auto& c : jobCases) {
    SCOPED_TRACE(c.option);
    const auto* row = rowOf(c.option);
    // An assertion, not an expectation, so that a missing row ends the test before the pointer is
    // used.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->job, c.job);
  }
  // The reindex job and the login list have no row.
  EXPECT_EQ(rowOf("-reindex"), nullptr);

  EXPECT_STREQ(rowOf("-delete-table-indexes")->help,
               "-delete-table-indexes tblname ou -all\r\nAPAGA OS INDICES DA TABELA, AO "
               "REINICIAR O SERVICO, ELE RECRIA AUTOMATICAMENTE");
  EXPECT_NE(std::string(rowOf("-check-table-problem")->help).find("-ignore-logs não verifica"),
            std::string::npos);
}

TEST(ConsoleOptionTable, CheckTableDoesNothing) {
  char program[] = "vantor-server";
  // Writable arrays, because argv holds char* and a string literal does not convert to that. The
  // closing null is not counted in the 2 passed as argc.
  char option[] = "-check-table";
  char* argv[] = {program, option, nullptr};
  EXPECT_EQ(CMD_CheckTable(2, argv), -1);
}

TEST(ConsolePrint, WritesTheTextUnchanged) {
  ::testing::internal::CaptureStdout();
  // The %d must come out as it stands, which shows the text is not used as a format. The null call
  // after it must add nothing to the captured output.
  ConsolePrint("\r\nLinha com acentua\xC3\xA7\xC3\xA3o %d\t");
  ConsolePrint(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r\nLinha com acentua\xC3\xA7\xC3\xA3o %d\t");
}

}  // namespace
