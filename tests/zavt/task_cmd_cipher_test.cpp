#include "zavt/task_cmd_cipher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Printable text: no control character, and every byte above ASCII part of
// a well-formed UTF-8 sequence.
bool printableUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++i;
      continue;
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// Exactly `bytes` bytes of SQL-like text mixing ASCII and two-, three- and
// four-byte characters.
std::string mixedText(size_t bytes, unsigned seed) {
  const std::vector<std::string> pieces = {"CREATE INDEX ", "ç", "João", "'x'", "€", "\\", "🙂",
                                           "\"id\"", "; ", "ã", "(a,b)", "%d"};
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < bytes) {
    const std::string& p = pieces[random() % pieces.size()];
    if (out.size() + p.size() <= bytes) {
      out += p;
    } else {
      out += std::string(bytes - out.size(), 'z');
    }
  }
  return out;
}

TEST(TaskCmdCipher, RoundTripKeepsTheLengthAndGivesPrintableText) {
  std::string allAscii;
  for (char c = ' '; c <= '~'; ++c) allAscii += c;
  const std::vector<std::string> commands = {
      "CREATE INDEX CONCURRENTLY IF NOT EXISTS tblmidias_idx_sinc ON tblmidias USING btree (sinc);",
      "reindex table tblmidias;",
      "UPDATE tblusuarios SET nome='João Conceição' WHERE obs LIKE '%€%';",
      allAscii,
      "x",
      "",
      std::string(2047, 'q'),
      mixedText(2047, 1),
      mixedText(2047, 2),
      mixedText(1000, 3),
  };
  for (const std::string& plain : commands) {
    const std::string stored = ZAVT_VANTOR_Encrypt_Task_CMD(plain);
    EXPECT_EQ(stored.size(), plain.size()) << plain;
    EXPECT_TRUE(printableUtf8(stored)) << stored;
    EXPECT_EQ(ZAVT_VANTOR_Decrypt_Task_CMD(stored), plain);
    if (plain.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      EXPECT_NE(stored, plain);
    }
  }
}

// Rows queued by earlier runs must still decode: the stored form is pinned.
TEST(TaskCmdCipher, TheStoredFormNeverChanges) {
  EXPECT_EQ(ZAVT_VANTOR_Encrypt_Task_CMD("reindex table tblmidias;"), "C6:?56I E23=6 E3=>:5:2Dj");
  EXPECT_EQ(ZAVT_VANTOR_Encrypt_Task_CMD("ação!~"), "2çã@PO");
}

// The runner reads the column trimmed, and older databases pad it with
// blanks: blanks around the stored text change nothing else of the command.
TEST(TaskCmdCipher, BlanksAroundTheStoredTextKeepTheCommand) {
  const std::string stored = ZAVT_VANTOR_Encrypt_Task_CMD("VACUUM tbltasks;");
  EXPECT_EQ(ZAVT_VANTOR_Decrypt_Task_CMD("   " + stored + std::string(40, ' ')),
            "   VACUUM tbltasks;" + std::string(40, ' '));
}

// Line feeds and tabs of a multi-line statement pass through unchanged.
TEST(TaskCmdCipher, ControlCharactersStayAsTheyAre) {
  const std::string plain = "SELECT 1;\r\n\tSELECT 2;";
  const std::string stored = ZAVT_VANTOR_Encrypt_Task_CMD(plain);
  EXPECT_EQ(stored.substr(9, 3), "\r\n\t");
  EXPECT_EQ(ZAVT_VANTOR_Decrypt_Task_CMD(stored), plain);
}

}  // namespace
