/*
 * Turns plate text into a credential record, normalising it in a local string and checking it
 * completely before the first write, so refused text never leaves a half-filled record.
 */
#include "platform/plate_decoder.h"

#include <cstring>
#include <string>

namespace {

// Plain ASCII only: a plate never holds anything else.
bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

namespace ZAVT::decoder {

bool Plate_ConvertToMediaData(const char* text, tpdado_midia* media) {
  if (text == nullptr || media == nullptr) return true;
  // Removing every blank also trims the text.
  std::string plate;
  for (const char* p = text; *p != '\0'; ++p) {
    if (isBlank(*p)) continue;
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    plate += c;
  }
  // Only blanks were dropped: "abc 1d23" arrives as ABC1D23 and passes, while "ABC-1234" keeps its
  // hyphen, counts eight characters and is refused.
  if (plate.size() != 7) return true;
  const char* p = plate.c_str();
  bool valid = isLetter(p[0]) && isLetter(p[1]) && isLetter(p[2]) && isDigit(p[3]) &&
               (isLetter(p[4]) || isDigit(p[4])) && isDigit(p[5]) && isDigit(p[6]);
  if (!valid) return true;
  std::memcpy(media->code, p, 7);
  media->code[7] = 0;
  media->type = TIPO_MIDIA_LPR;
  return false;
}

}  // namespace ZAVT::decoder
