#include "zavt/text_utils.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

int u_split_string_safed(char* text, char separator, char** fields, int n) {
  if (text == nullptr || fields == nullptr || n < 1) return 0;
  int count = 0;
  char* start = text;
  for (;;) {
    fields[count++] = start;
    char* sep = std::strchr(start, separator);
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
  return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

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
