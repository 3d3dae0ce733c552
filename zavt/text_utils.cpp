/*
 * Helpers for C strings that work in place in the caller's buffer, without allocating. Split
 * fields are pointers into the original text, so they last only as long as that buffer and share
 * its changes. Null text is accepted throughout and gives 0 or null.
 */
#include "zavt/text_utils.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Empty fields count: "a;;b" gives "a", "" and "b", and an empty text gives one empty field. With
// n = 2, "a;b;c" gives "a" and "b".
int u_split_string_safed(char* text, char separator, char** fields, int n) {
  if (text == nullptr || fields == nullptr || n < 1) return 0;
  int count = 0;
  char* start = text;
  for (;;) {
    fields[count++] = start;
    char* sep = std::strchr(start, separator);
    // strchr finds the terminator when asked for '\0', so that separator must stop here or the
    // next field would start past the end of the text.
    if (sep == nullptr || separator == '\0') break;
    *sep = '\0';
    // The caller sized `fields` for n entries: whatever follows the n-th
    // field is dropped rather than counted.
    if (count == n) break;
    start = sep + 1;
  }
  return count;
}

int utils_atoi(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  // Keeps the low 32 bits instead of clamping: "4294967295" gives -1.
  return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

// Moves the text to the front of the buffer, so the returned pointer is the one passed in.
// u_trim2() moves the pointer instead, and its result must not be freed.
char* utils_trim(char* text) {
  if (text == nullptr) return nullptr;
  size_t len = std::strlen(text);
  while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1]))) --len;
  text[len] = '\0';
  size_t lead = 0;
  while (lead < len && std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
  if (lead > 0) std::memmove(text, text + lead, len - lead + 1);
  return text;
}

// The split comes first, so a separator inside quotes still divides. A field loses its quotes, and
// the blanks around them, only when it has both; otherwise it stays as it was.
int u_SplitStringRemoveQuotes(char* text, char separator, char** fields, int n) {
  const int count = u_split_string_safed(text, separator, fields, n);
  for (int i = 0; i < count; ++i) {
    char* field = fields[i];
    char* first = field;
    while (std::isspace(static_cast<unsigned char>(*first))) ++first;
    if (*first != '"') continue;
    // Stops at the opening quote at the latest; a field of one lone quote then fails the length
    // test and is kept.
    char* last = first + std::strlen(first);
    while (last > first + 1 && std::isspace(static_cast<unsigned char>(last[-1]))) --last;
    if (last - first < 2 || last[-1] != '"') continue;
    last[-1] = '\0';
    fields[i] = first + 1;
  }
  return count;
}

char* u_trim2(char* text) {
  if (text == nullptr) return nullptr;
  size_t len = std::strlen(text);
  while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1]))) --len;
  text[len] = '\0';
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

char* utils_strupr(char* text) {
  if (text == nullptr) return nullptr;
  // Unsigned bytes are needed for the comparisons above 0x7F. For example, C3 A9 (é) becomes C3 89
  // (É). Reading p[1] stays inside the text, as at worst it is the terminator.
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') {
      *p = static_cast<unsigned char>(*p - 'a' + 'A');
    } else if (*p == 0xC3 && p[1] >= 0xA0 && p[1] <= 0xBE && p[1] != 0xB7) {
      // U+00E0 to U+00FE but the division sign: the capital is 0x20 below,
      // in the same lead byte.
      ++p;
      *p = static_cast<unsigned char>(*p - 0x20);
    }
  }
  return text;
}

int utils_replace(char* text, char from, char to) {
  if (text == nullptr || from == '\0') return 0;
  int count = 0;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == from) {
      *p = to;
      ++count;
    }
  }
  return count;
}

// The result is terminated whenever `size` is above 0: "abcdef" into 4 bytes gives "abc". A null
// source gives an empty text.
char* utils_strncpy(char* target, const char* source, size_t size) {
  if (target == nullptr || size == 0) return target;
  size_t len = source != nullptr ? std::strlen(source) : 0;
  if (len > size - 1) len = size - 1;
  if (len > 0) std::memcpy(target, source, len);
  target[len] = '\0';
  return target;
}

void utils_memclr(void* target, size_t size) {
  if (target != nullptr && size > 0) std::memset(target, 0, size);
}

size_t utils_strlen(const char* text) { return text != nullptr ? std::strlen(text) : 0; }
