#include "vantor-server/server/log_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_support.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The logger is process-wide and set up once, so one test walks its whole life.
TEST(LogSetup, OneFilePerProcessNamedAfterTheFirstClientRotatingAtTenMiB) {
  std::string dir = vantor::test::freshDir("log");
  vantor::Settings::instance().set("log_dir", dir);
  ZAVT::sSystem::SetConsoleFlag(false);

  // A file an earlier run left readable by everyone.
  fs::path file = fs::path(dir) / "7-vantor-server.log";
  std::ofstream(file).close();
  fs::permissions(file, fs::perms(0644));

  LOGI("before set-up: dropped");
  ::testing::internal::CaptureStdout();
  _log_init_once(7);
  _log_init_once(8);  // a second server object: no second set-up
  LOGI("after set-up");
  LOGD("routine: below the default level");
  std::string console = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(LogFileName(), file.string());
  EXPECT_EQ(modeOf(file), 0640u);  // the file holds people's names
  std::string text = readFile(file);
  EXPECT_EQ(countOf(text, "Init. Log file: "), 1u);
  EXPECT_NE(text.find("Init. Log file: " + file.string()), std::string::npos);
  EXPECT_NE(text.find("after set-up"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_EQ(text.find("routine"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(dir) / "8-vantor-server.log"));
  EXPECT_EQ(console, "");  // console flag clear: nothing on standard output

  // Every message is one line: a text from outside with a line feed, a
  // carriage return, a tab or a terminal escape cannot start a line of its
  // own, and Excerpt cuts a long one.
  const std::string hostile = "a.json\n2024-03-01 08:00:00.000 error   [1] [x@1] forged\r\t\x1b[2J";
  LOGW("Erro arquivo: %s", hostile.c_str());
  LOGW("texto: %s", vantor::log::Excerpt(std::string(1024 * 1024, 'q')).c_str());
  text = readFile(file);
  EXPECT_EQ(countOf(text, "\n2024-03-01 08:00:00.000 error"), 0u);
  EXPECT_NE(text.find("Erro arquivo: a.json\\n2024-03-01 08:00:00.000 error   [1] [x@1] "
                      "forged\\r\\t\\x1b[2J\n"),
            std::string::npos);
  EXPECT_NE(text.find("texto: " + std::string(300, 'q') + "... (1048576 bytes)\n"),
            std::string::npos);

  // 60 MiB of lines: the file rolls at 10 MiB and five files remain.
  std::string line(64 * 1024, 'z');
  for (int i = 0; i < 960; ++i) LOGI("%s", line.c_str());
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_LE(fs::file_size(entry.path()), kLogFileBytes);
    EXPECT_EQ(modeOf(entry.path()), 0640u) << entry.path();
  }
  EXPECT_EQ(files, kLogFiles);
}

}  // namespace
