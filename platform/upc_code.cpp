/*
 * Builds and reads twelve-digit UPC-A codes. u_UPC_Make checks the first eleven digits and appends
 * the check digit; u_UPC_Check verifies a text and deciphers its ten middle digits. Making writes
 * the number as given, so it must already be enciphered for a later check to return the plain
 * value.
 */
#include "platform/upc_code.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/decoder_keys.h"

namespace {

constexpr size_t kUpcBodyDigits = 11;
constexpr size_t kUpcCodeDigits = 12;
constexpr size_t kUpcNumberDigits = 10;

std::string trimmedCode(const char* text) {
  std::string s = text;
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool allUpcDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int u_UPC_CheckDigit(const char* digits) {
  // Positions counted from 1: the odd ones weigh three.
  int sum = 0;
  for (size_t i = 0; i < kUpcBodyDigits; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 3 : 1);
  // The outer modulo turns 10 into 0 when the sum ends in 0. For "10000000042" the sum is 3 + 4 +
  // 6 = 13, so the digit is 7.
  return (10 - sum % 10) % 10;
}

int u_UPC_Make(char first, uint32_t number, char* text) {
  if (text == nullptr) return 1;
  std::snprintf(text, kUpcCodeDigits + 1, "%c%010u", first, number);
  // A 32-bit number fits in ten digits, so the length is wrong for a zero `first`; the digit test
  // catches a letter or sign there.
  if (std::strlen(text) != kUpcBodyDigits || !allUpcDigits(text)) return 1;
  text[kUpcBodyDigits] = static_cast<char>('0' + u_UPC_CheckDigit(text));
  text[kUpcCodeDigits] = '\0';
  return 0;
}

int u_UPC_Check(const char* text, uint32_t* result) {
  if (text == nullptr) return 1;
  const std::string code = trimmedCode(text);
  if (code.size() != kUpcCodeDigits || !allUpcDigits(code)) return 1;
  if (code[kUpcBodyDigits] - '0' != u_UPC_CheckDigit(code.c_str())) return 1;
  // Ten digits can exceed 32 bits; no code made here holds such a number.
  const uint64_t number = std::stoull(code.substr(1, kUpcNumberDigits));
  if (number > std::numeric_limits<uint32_t>::max()) return 1;
  const auto key = MIDIA_BARCODE_KEY();
  if (!key) return 1;
  uint32_t value = static_cast<uint32_t>(number);
  CRYPTO_Skip32_Decrypt(key->data(), &value);
  // A null `result` leaves just the validity answer.
  if (result != nullptr) *result = value;
  return 0;
}
