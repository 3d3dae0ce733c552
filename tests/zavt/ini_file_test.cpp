/*
 * Exercises the ini functions on real files in fresh folders: ini_gets and ini_getl for reading,
 * ini_puts for writing and deleting. Text reads go through the gets helper, which also checks the
 * returned length each time. Written files are read back through the same functions and once as
 * raw text, so both the values and the exact layout are pinned.
 */
#include "zavt/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

// Gives the raw file text, so a test can compare quoting, blank lines and key order, which
// ini_gets hides.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string gets(const char* section, const char* key, const char* def, const std::string& file,
                 int size = 256) {
  // Filled with X instead of zeros, so a result that was not terminated would run on into the
  // filler and fail the length check. The returned count leaves out the terminator: with size 5,
  // "/dev" gives 4.
  std::string buf(static_cast<size_t>(size), 'X');
  int n = ini_gets(section, key, def, buf.data(), size, file.c_str());
  std::string got(buf.c_str());
  EXPECT_EQ(n, static_cast<int>(got.size()));
  return got;
}

TEST(IniFile, ReadsValuesWithTheClassicRules) {
  std::string file = vantor::test::freshDir("ini-read") + "/DEVS.ZAV";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the first read. Line ends are mixed on purpose of the data: some lines end in CR
  // LF, and the CR must not reach a value.
  std::ofstream(file) << "top = before any section\n"
                         "; a comment\n"
                         "[SERIAIS]\r\n"
                         "UART0 = /dev/ttyS0   \r\n"
                         "uart1=\"  quoted ; kept  \"\n"
                         "UART2=/dev/ttyS2 ; trailing comment\n"
                         "empty=\n"
                         "number = -42abc\n"
                         "word = abc\n"
                         "# another comment\n"
                         "[other]\n"
                         "UART3=/dev/elsewhere\n";
  EXPECT_EQ(gets("SERIAIS", "UART0", "/dev/null", file), "/dev/ttyS0");
  EXPECT_EQ(gets("seriais", "UART1", "", file), "  quoted ; kept  ");  // names ignore case
  EXPECT_EQ(gets("SERIAIS", "UART2", "", file), "/dev/ttyS2");
  EXPECT_EQ(gets("SERIAIS", "UART3", "/dev/ttyUSB0", file), "/dev/ttyUSB0");  // other section
  EXPECT_EQ(gets("", "top", "", file), "before any section");
  EXPECT_EQ(gets(nullptr, "top", "", file), "before any section");
  EXPECT_EQ(gets("SERIAIS", "UART0", "", file + ".missing"), "");
  EXPECT_EQ(gets("SERIAIS", "UART0", "/dev/null", file + ".missing"), "/dev/null");
  EXPECT_EQ(gets("SERIAIS", "UART0", "", file, 5), "/dev");  // cut to the buffer, terminated

  // Reading stops at the first character that is not part of the number, so "-42abc" gives -42.
  EXPECT_EQ(ini_getl("SERIAIS", "number", 7, file.c_str()), -42);
  EXPECT_EQ(ini_getl("SERIAIS", "word", 7, file.c_str()), 0);    // present but not a number
  EXPECT_EQ(ini_getl("SERIAIS", "empty", 7, file.c_str()), 7);   // empty takes the default
  EXPECT_EQ(ini_getl("SERIAIS", "absent", 7, file.c_str()), 7);
}

TEST(IniFile, WritesCreatingFileAndSectionAndReplacingKeys) {
  std::string dir = vantor::test::freshDir("ini-write");
  std::string file = dir + "/config.ini";
  EXPECT_EQ(ini_puts("sistema", "modo", "1", file.c_str()), 1);
  EXPECT_EQ(ini_puts("sistema", "nome", "  spaced ; value ", file.c_str()), 1);
  EXPECT_EQ(ini_puts("rede", "porta", "9094", file.c_str()), 1);
  EXPECT_EQ(ini_puts("SISTEMA", "MODO", "2", file.c_str()), 1);  // same key, other case
  // Keys without a section must stand before the first section header, so this one lands at the
  // top of the file although it is written last.
  EXPECT_EQ(ini_puts("", "raiz", "r", file.c_str()), 1);

  EXPECT_EQ(ini_getl("sistema", "modo", 0, file.c_str()), 2);
  EXPECT_EQ(gets("sistema", "nome", "", file), "  spaced ; value ");
  EXPECT_EQ(ini_getl("rede", "porta", 0, file.c_str()), 9094);
  EXPECT_EQ(gets("", "raiz", "", file), "r");
  // MODO takes the old key's place along with its new spelling. The value with outer spaces and a
  // semicolon is written in quotes, since reading would otherwise trim it and cut it at the
  // semicolon.
  EXPECT_EQ(readFile(file),
            "raiz=r\n[sistema]\nMODO=2\nnome=\"  spaced ; value \"\n\n[rede]\nporta=9094\n");

  // Null value deletes the key; null key deletes the section.
  EXPECT_EQ(ini_puts("sistema", "modo", nullptr, file.c_str()), 1);
  EXPECT_EQ(gets("sistema", "modo", "gone", file), "gone");
  EXPECT_EQ(ini_puts("rede", nullptr, nullptr, file.c_str()), 1);
  EXPECT_EQ(gets("rede", "porta", "gone", file), "gone");
  EXPECT_EQ(gets("sistema", "nome", "", file), "  spaced ; value ");
}

TEST(IniFile, RefusesLineBreaksAndUnwritablePlaces) {
  std::string file = vantor::test::freshDir("ini-refuse") + "/config.ini";
  // A value with a line break would add a forged section or key.
  EXPECT_EQ(ini_puts("s", "k", "x\n[admin]\nkey=1", file.c_str()), 0);
  EXPECT_EQ(ini_puts("s", "k\r", "x", file.c_str()), 0);
  EXPECT_EQ(ini_puts("s]\n", "k", "x", file.c_str()), 0);
  // Falling back to the default shows that the refused write above left no [admin] section behind.
  EXPECT_EQ(gets("admin", "key", "none", file), "none");
  EXPECT_EQ(ini_puts("s", "k", "v", "/nonexistent-dir/config.ini"), 0);
  EXPECT_EQ(ini_puts("s", "k", "v", nullptr), 0);
}

}  // namespace
