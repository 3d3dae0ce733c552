/*
 * Rotates printable characters by half their range, so one function serves both directions.
 */
#include "zavt/task_cmd_cipher.h"

namespace {

constexpr char kFirst = '!';
constexpr char kLast = '~';
constexpr int kRange = kLast - kFirst + 1;  // 94
constexpr int kRotation = kRange / 2;      // half the range: the rotation undoes itself

std::string rotated(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // 'A' is at offset 32: 32 + 47 = 79, which is 'p'. Back again, 79 + 47 = 126, and 126 % 94 =
    // 32, which is 'A'.
    if (c >= kFirst && c <= kLast) c = static_cast<char>(kFirst + (c - kFirst + kRotation) % kRange);
  }
  return out;
}

}  // namespace

std::string ZAVT_VANTOR_Encrypt_Task_CMD(std::string_view plain) { return rotated(plain); }

std::string ZAVT_VANTOR_Decrypt_Task_CMD(std::string_view stored) { return rotated(stored); }
