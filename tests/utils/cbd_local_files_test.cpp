// The local files of cBD in the data folder (config.ini and the text log
// log.txt) and file compression.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "utils/text_log.h"

using vantor::test::fileBytes;
using vantor::test::LogCapture;
using vantor::test::ScopedSetting;

namespace {

// Checks what cBD keeps in the data folder: the paths of config.ini and log.txt, values written to
// and read from the ini file, the format and switch of the text log, and compressed copies of
// files. Tests that use the folder point data_dir at a fresh one through ScopedSetting before they
// build the cBD. The log tests read the file back and cut it into lines here, which also proves
// that it ends in a whole line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 2;
  }
  // For "a\r\nb\r\n" the loop leaves from at 6, the size of the text; a torn last line would leave
  // it short. EXPECT is used because the ASSERT macros need a function that returns void.
  EXPECT_EQ(from, text.size()) << "the log ends in a whole line";
  return lines;
}

TEST(LocalFiles, TheIniAndLogFilesAreThoseOfTheDataFolder) {
  const std::string dir = vantor::test::freshDir("cbd-local-files");
  // The folder is given with and without a closing slash, and both must lead to the same paths.
  for (const std::string& setting : {dir, dir + "/"}) {
    SCOPED_TRACE(setting);
    ScopedSetting data("data_dir", setting);
    cBD bd;
    EXPECT_EQ(bd.IniFile(), dir + "/config.ini");
    EXPECT_EQ(bd.LogFile(), dir + "/log.txt");
    EXPECT_EQ(bd.setIniFile("/etc/passwd"), 1);
    EXPECT_EQ(bd.IniFile(), dir + "/config.ini") << "a name changes nothing";
    EXPECT_EQ(bd.setIniFile(nullptr), 0);
  }
}

TEST(LocalFiles, IniValuesRoundTrip) {
  ScopedSetting data("data_dir", vantor::test::freshDir("cbd-ini"));
  cBD bd;
  EXPECT_EQ(bd.IniWrite("rede", "servidor", "ação.local"), 0);
  EXPECT_EQ(bd.IniWrite("rede", "porta", -5432), 0);
  EXPECT_EQ(bd.IniWrite("rede", "limite", 70000), 0);
  // Written as given, this value would open a section [outra] with a key of its own, so the write
  // is refused with 1.
  EXPECT_EQ(bd.IniWrite("rede", "falso", "a\r\n[outra]\r\nchave=1"), 1) << "no forged lines";

  cBD other;  // another object reads what the first wrote
  char text[64];
  EXPECT_EQ(other.IniRead("rede", "servidor", "padrao", text, sizeof text), 0);
  EXPECT_STREQ(text, "ação.local");
  u_string value;
  other.IniRead("REDE", "SERVIDOR", "padrao", value);
  EXPECT_EQ(value, "ação.local") << "names in any case";
  other.IniRead("rede", "ausente", "padrao", value);
  EXPECT_EQ(value, "padrao");
  int port = 0;
  other.IniRead("rede", "porta", 0, &port);
  EXPECT_EQ(port, -5432);
  // 70000 does not fit in 16 bits; a value cut on the way would come back as 4464.
  unsigned int limit = 0;
  other.IniRead("rede", "limite", 0u, &limit);
  EXPECT_EQ(limit, 70000u);
  unsigned short missing = 0;
  other.IniRead("rede", "ausente", static_cast<unsigned short>(17), &missing);
  EXPECT_EQ(missing, 17);
  // port still holds -5432, so the 0 must be the default: the refused value left no section
  // behind.
  other.IniRead("outra", "chave", 0, &port);
  EXPECT_EQ(port, 0);
}

TEST(TextLog, LineFormat) {
  // subSecond counts nanoseconds: 42'000'000 is 42 ms, printed with four digits as 0042.
  const RTCTime when{.second = 6, .minute = 7, .hour = 8, .day = 5, .month = 1, .weekday = 5,
                     .year = 2024, .subSecond = 42'000'000};  // 42 ms
  EXPECT_EQ(vantor::db::TextLogLine(when, "abc"), "[05/01/2024 08:07:06-0042] abc\r\n");
  // Line breaks inside the text are written as visible escapes, so one call stays one line in the
  // log.
  EXPECT_EQ(vantor::db::TextLogLine(when, "ação\r\n[forjada"),
            "[05/01/2024 08:07:06-0042] ação\\r\\n[forjada\r\n");
}

TEST(TextLog, WritesOnlyWhenSwitchedOnAndReportsAFileItCannotOpen) {
  const std::string dir = vantor::test::freshDir("cbd-text-log");
  ScopedSetting data("data_dir", dir);
  cBD bd;
  // The result is 0 although nothing is written: it means that nothing failed, not that a line was
  // added.
  EXPECT_EQ(bd.LogAdd("nada"), 0);
  EXPECT_EQ(fileBytes(dir + "/log.txt"), "") << "the switch starts off";
  bd.LogEnable(1);
  EXPECT_EQ(bd.LogAdd("primeira"), 0);
  const std::vector<std::string> lines = linesOf(fileBytes(dir + "/log.txt"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d-\d{4}\] primeira)")))
      << lines[0];

  LogCapture log(spdlog::level::warn);
  ScopedSetting missing("data_dir", dir + "/nao-existe");
  // Built after data_dir names a folder that does not exist, so its log file cannot be opened.
  cBD lost;
  lost.LogEnable(1);
  EXPECT_EQ(lost.LogAdd("perdida"), 1);
  EXPECT_EQ(lost.LogAdd("perdida"), 1);
  EXPECT_EQ(log.count("log.txt"), 1u) << "once per outage:\n" << log.text();
  bd.LogAdd("de volta");
}

TEST(TextLog, TwoThreadsAppendWholeLines) {
  const std::string dir = vantor::test::freshDir("cbd-text-log-threads");
  ScopedSetting data("data_dir", dir);
  constexpr int kLines = 300;
  // Each thread has its own cBD, so the two share just the file; a lock held per object would not
  // keep their lines whole.
  auto writer = [](char mark) {
    cBD bd;
    bd.LogEnable(1);
    const std::string text(200, mark);
    for (int i = 0; i < kLines; ++i) bd.LogAdd(text.c_str());
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const std::vector<std::string> lines = linesOf(fileBytes(dir + "/log.txt"));
  ASSERT_EQ(lines.size(), 2u * kLines);
  // A line must hold 200 times the same letter, so text of both threads mixed in one line fails
  // the match.
  const std::regex whole(R"(\[[^\]]+\] (a{200}|b{200}))");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(LocalFiles, CompressionRoundTrips) {
  const std::string dir = vantor::test::freshDir("cbd-compress");
  std::string plain;
  // Repetitive text, so that the packed file is certain to be smaller than the plain one.
  for (int i = 0; i < 1000; ++i) plain += "linha " + std::to_string(i) + "\n";
  std::ofstream(dir + "/plain.txt", std::ios::binary) << plain;
  cBD bd;
  u_string source = dir + "/plain.txt", packed = dir + "/plain.gz", back = dir + "/back.txt";
  EXPECT_EQ(bd.Compress(source, packed), 0);
  EXPECT_LT(fileBytes(packed).size(), plain.size());
  EXPECT_EQ(bd.DeCompress(packed, back), 0);
  EXPECT_EQ(fileBytes(back), plain);
  EXPECT_NE(bd.DeCompress(source.c_str(), (dir + "/not.txt").c_str()), 0) << "not compressed";
  EXPECT_NE(bd.Compress((dir + "/missing").c_str(), packed.c_str()), 0);
}

}  // namespace
