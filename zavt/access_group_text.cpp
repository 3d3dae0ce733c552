// The text form of access-group lists (ZAVT::zavt_vantor::GROUP_*).
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "zavt/text_utils.h"
#include "zavt/zavt_vantor.h"

namespace ZAVT {

namespace {

// Groups are numbered by one byte.
constexpr int kGroupNumberMax = 255;

bool isGroupNumber(int n) { return n >= 0 && n <= kGroupNumberMax; }

// The field as a group number: digits only, white space around them
// allowed; -1 for anything else.
int groupNumberOf(const char* field) {
  const char* p = field;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  int value = 0;
  int digits = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    // More digits than a group number has: no group.
    if (++digits > 3) return -1;
    value = value * 10 + (*p - '0');
    ++p;
  }
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (digits == 0 || *p != '\0' || !isGroupNumber(value)) return -1;
  return value;
}

}  // namespace

int zavt_vantor::GROUP_String2Vector(const char* text, std::vector<int>& groups) {
  groups.clear();
  if (text == nullptr) return 0;
  // The fields as the synchronisation splits them.
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  char* fields[kGroupListMax] = {};
  const int n = u_split_string_safed(copy.data(), ';', fields, kGroupListMax);
  for (int i = 0; i < n; ++i) {
    const int group = groupNumberOf(fields[i]);
    if (group >= 0) groups.push_back(group);
  }
  return static_cast<int>(groups.size());
}

std::string zavt_vantor::GROUP_Vector2String(const std::vector<int>& groups) {
  std::string text;
  int written = 0;
  for (int group : groups) {
    if (!isGroupNumber(group)) continue;
    if (written == kGroupListMax) break;
    if (written++ > 0) text += ';';
    text += std::to_string(group);
  }
  return text;
}

}  // namespace ZAVT
