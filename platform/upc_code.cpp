#include "platform/upc_code.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/decoder_keys.h"

namespace {

constexpr size_t kBodyDigits = 11;
constexpr size_t kCodeDigits = 12;
constexpr size_t kNumberDigits = 10;

std::string trimmed(const char* text) {
  std::string s = text;
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool allDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int u_UPC_CheckDigit(const char* digits) {
  // Positions counted from 1: the odd ones weigh three.
  int sum = 0;
  for (size_t i = 0; i < kBodyDigits; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 3 : 1);
  return (10 - sum % 10) % 10;
}

int u_UPC_Make(char first, uint32_t number, char* text) {
  if (text == nullptr) return 1;
  std::snprintf(text, kCodeDigits + 1, "%c%010u", first, number);
  if (std::strlen(text) != kBodyDigits || !allDigits(text)) return 1;
  text[kBodyDigits] = static_cast<char>('0' + u_UPC_CheckDigit(text));
  text[kCodeDigits] = '\0';
  return 0;
}

int u_UPC_Check(const char* text, uint32_t* result) {
  if (text == nullptr) return 1;
  const std::string code = trimmed(text);
  if (code.size() != kCodeDigits || !allDigits(code)) return 1;
  if (code[kBodyDigits] - '0' != u_UPC_CheckDigit(code.c_str())) return 1;
  // Ten digits can exceed 32 bits; no code made here holds such a number.
  const uint64_t number = std::stoull(code.substr(1, kNumberDigits));
  if (number > std::numeric_limits<uint32_t>::max()) return 1;
  const auto key = MIDIA_BARCODE_KEY();
  if (!key) return 1;
  uint32_t value = static_cast<uint32_t>(number);
  CRYPTO_Skip32_Decrypt(key->data(), &value);
  if (result != nullptr) *result = value;
  return 0;
}
