/*
 * Converts texts between UTF-8 and Latin-1 through the u_string helpers, and copies them into
 * fixed buffers. Hub text is turned into UTF-8 first and then takes the same bounded copy as
 * in-memory text.
 */
#include "hub-sdk/kordex_hub_text.h"

#include <cstring>

#include "zavt/u_string.h"

bool KORDEX_ToHubText(const char* utf8, std::string& latin1) {
  latin1.clear();
  if (Utf8ToLatin1(KORDEX_TextView(utf8), latin1)) return true;
  latin1.clear();
  return false;
}

size_t KORDEX_ToShownHubText(const char* utf8, std::string& latin1) {
  return Utf8ToLatin1Replacing(KORDEX_TextView(utf8), latin1);
}

size_t KORDEX_ShownHubTextSubstitutes(const char* utf8) {
  std::string latin1;
  return KORDEX_ToShownHubText(utf8, latin1);
}

size_t KORDEX_CopyUtf8(char* out, size_t size, std::string_view utf8, size_t maxChars) {
  if (out == nullptr || size == 0) return 0;
  size_t end = 0;
  size_t chars = 0;
  while (end < utf8.size() && chars < maxChars) {
    const auto lead = static_cast<unsigned char>(utf8[end]);
    if (lead == 0) break;
    size_t step = 1;
    if (lead >= 0xF0)
      step = 4;
    else if (lead >= 0xE0)
      step = 3;
    else if (lead >= 0xC0)
      step = 2;
    // A character is taken whole or not at all, with one byte kept for the zero: a two-byte
    // character and size 2 give an empty text.
    if (end + step > utf8.size() || end + step > size - 1) break;
    end += step;
    ++chars;
  }
  if (end > 0) std::memmove(out, utf8.data(), end);
  out[end] = '\0';
  return end;
}

size_t KORDEX_CopyHubText(char* out, size_t size, std::string_view latin1, size_t maxChars) {
  // Cut at the first zero, so that bytes behind the terminator are not converted.
  const size_t zero = latin1.find('\0');
  if (zero != std::string_view::npos) latin1 = latin1.substr(0, zero);
  return KORDEX_CopyUtf8(out, size, Latin1ToUtf8(latin1), maxChars);
}
