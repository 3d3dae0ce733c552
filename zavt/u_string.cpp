/*
 * Converts text between Latin-1 and UTF-8 and gives u_string its formatting, trimming, case,
 * search, cutting and key lookup. The conversions and case mapping walk the bytes with decodeOne
 * and write code points back with appendUtf8. decodeOne only reports a malformed sequence; each
 * caller decides whether to refuse the text, replace the byte or keep it. The one piece of shared
 * state is the locale that unicodeCtype creates on first use.
 */
#include "zavt/u_string.h"

#include <locale.h>
#include <wctype.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "zavt/log.h"

namespace {

// std::isspace is undefined for negative values other than EOF, so callers cast each char to
// unsigned char first.
bool isSpace(unsigned char c) { return std::isspace(c) != 0; }

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`,
// or -1 for a malformed sequence (overlong forms and surrogates included).
long decodeOne(std::string_view s, size_t& i) {
  // Needs i < s.size(). On -1 `i` has not moved, so a caller that goes on must step over the byte
  // itself or it loops forever. Example: C3 A3 gives 0x03, then (0x03 << 6) | 0x23 = 0xE3, and `i`
  // grows by 2.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len;
  long cp;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text counts as malformed; the check also keeps the loop
  // below inside the view.
  if (i + static_cast<size_t>(len) > s.size()) return -1;
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Smallest code point that needs each length, indexed by `len`. C1 81 would decode to 0x41,
  // which is below 0x80, so this overlong "A" is refused.
  static const long minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += static_cast<size_t>(len);
  return cp;
}

// The inverse of decodeOne. It checks nothing: `cp` must lie in 0 to 0x10FFFF, since a negative
// value would take the one-byte branch.
void appendUtf8(std::string& out, long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Case and accent folding of one code point of Latin-1 range.
long foldLatin1(long cp, bool accents) {
  // With `accents`, Ç (0xC7) first becomes ç (0xE7) and then entry 7 of the table, 'c'. Each code
  // point gives exactly one, so æ becomes a plain 'e'; ß (0xDF) lies outside both ranges and
  // stays.
  if (cp < 0x80) return std::tolower(static_cast<int>(cp));
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) cp += 0x20;  // upper to lower
  if (!accents) return cp;
  static const char* base =
      // 0xE0 .. 0xFF
      "aaaaaaeceeeeiiiidnooooo/ouuuuyty";
  if (cp >= 0xE0 && cp <= 0xFF) return base[cp - 0xE0];
  return cp;
}

// The C library's character tables of a UTF-8 locale, which give every
// alphabet's capitals by Unicode's simple case mapping. A locale object of
// its own: the process's locale (which the program leaves at "C") decides
// nothing, and no other thread's text handling changes. Null, told once,
// on a system without the locale (Debian's libc ships it).
locale_t unicodeCtype() {
  static const locale_t ctype = [] {
    const locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (made == static_cast<locale_t>(0))
      LOGW("locale C.UTF-8 ausente (%s): maiúsculas só de letras ASCII e Latin-1",
           std::strerror(errno));
    return made;
  }();
  return ctype;
}

// The capital of one code point. A Latin-1 character keeps to Latin-1: ÿ
// and µ, whose capitals lie outside it, stay as they are, so a text of a
// LATIN1 database upper-cased here can be stored there again (and reads as
// it did before other alphabets were upper-cased).
long upperOf(long cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 0x20 : cp;
  // Latin-1 capitals sit 0x20 below their small letters: ã 0xE3 gives Ã 0xC3. 0xF7 is the division
  // sign and 0xD7 the multiplication sign, not a letter pair, hence the exception.
  if (cp <= 0xFF) return cp >= 0xE0 && cp <= 0xFE && cp != 0xF7 ? cp - 0x20 : cp;
  const locale_t ctype = unicodeCtype();
  if (ctype == static_cast<locale_t>(0)) return cp;
  return static_cast<long>(towupper_l(static_cast<wint_t>(cp), ctype));
}

// Builds a new string because a mapped code point may need a different number of bytes. Lowering
// changes ASCII and Latin-1 letters only, while raising also covers other alphabets through
// upperOf.
u_string mapCase(const std::string& s, bool upper) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    long cp = decodeOne(s, i);
    if (cp < 0) {  // not UTF-8: keep the byte as it is
      out += s[start];
      i = start + 1;
      continue;
    }
    if (upper) {
      cp = upperOf(cp);
    } else if (cp < 0x80) {
      cp = std::tolower(static_cast<int>(cp));
    } else if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) {
      cp += 0x20;
    }
    appendUtf8(out, cp);
  }
  return out;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size() + latin1.size() / 8);
  // The cast matters where char is signed: byte 0xE3 would otherwise arrive as -29 and be written
  // as one raw byte instead of C3 A3.
  for (char c : latin1) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

// All or nothing: `latin1` is assigned only after the whole text has converted, so it keeps its
// old value when the result is false.
bool Utf8ToLatin1(std::string_view utf8, std::string& latin1) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    long cp = decodeOne(utf8, i);
    if (cp < 0) return false;
    // U+FFFD is what RepairUtf8 puts in place of a bad byte, so repaired text still converts, with
    // '?' there, instead of being refused.
    if (cp == 0xFFFD) {
      out += '?';
    } else if (cp > 0xFF) {
      return false;
    } else {
      out += static_cast<char>(cp);
    }
  }
  latin1 = std::move(out);
  return true;
}

// Never fails; returns how many '?' it had to write. A valid character outside Latin-1 costs one
// '?' whatever its length, so "a€" gives "a?" and 1. U+FFFD is counted here too.
size_t Utf8ToLatin1Replacing(std::string_view utf8, std::string& latin1) {
  std::string out;
  out.reserve(utf8.size());
  size_t replaced = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t start = i;
    const long cp = decodeOne(utf8, i);
    if (cp < 0) {
      i = start + 1;  // one '?' for each byte that is not part of a character
    }
    if (cp < 0 || cp > 0xFF) {
      out += '?';
      ++replaced;
    } else {
      out += static_cast<char>(cp);
    }
  }
  latin1 = std::move(out);
  return replaced;
}

// Decides for the text as a whole: a single malformed sequence makes every byte count as Latin-1,
// including those that would have decoded. Latin-1 bytes that happen to form valid UTF-8 are
// returned unchanged.
std::string AsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size())
    if (decodeOne(text, i) < 0) return Latin1ToUtf8(text);
  return std::string(text);
}

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    // Only the first byte of a bad sequence is replaced and decoding resumes at the next one, so
    // in "a", E3, "b" the "b" survives.
    if (decodeOne(text, i) < 0) {
      out += "\xEF\xBF\xBD";
      i = start + 1;
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

int u_string::vprintf(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up `args`, so the second pass for long results needs its own copy.
  va_copy(copy, args);
  char small[512];
  // `n` is the full length without the terminator, even if the output was cut: 511 still fits, 512
  // takes the second pass. The string changes only after formatting, so arguments may point into
  // it.
  int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    clear();
  } else if (static_cast<size_t>(n) < sizeof small) {
    assign(small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, copy);
    big.resize(static_cast<size_t>(n));
    assign(std::move(big));
  }
  va_end(copy);
  return static_cast<int>(size());
}

int u_string::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vprintf(format, args);
  va_end(args);
  return n;
}

u_string& u_string::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  u_string more;
  more.vprintf(format, args);
  va_end(args);
  append(more);
  return *this;
}

u_string& u_string::trim() {
  size_t b = 0, e = size();
  while (b < e && isSpace(static_cast<unsigned char>((*this)[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>((*this)[e - 1]))) --e;
  assign(substr(b, e - b));
  return *this;
}

u_string& u_string::trim_entire() {
  std::string out;
  bool blank = false;
  for (char c : *this) {
    if (isSpace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    // A run of white space is written as one blank only when another character follows and
    // something precedes it, so both ends lose theirs: "  a \t b " gives "a b".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  assign(std::move(out));
  return *this;
}

u_string& u_string::toupper() {
  *this = mapCase(*this, true);
  return *this;
}

u_string& u_string::tolower() {
  *this = mapCase(*this, false);
  return *this;
}

int u_string::replace(std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without moving `at`, and the loop would not end.
  if (from.empty()) return 0;
  int count = 0;
  std::string out;
  size_t at = 0;
  // Searches the unchanged original, so inserted text is never matched again: "a" to "aa" in "aa"
  // gives "aaaa" and returns 2.
  for (size_t hit = find(from); hit != npos; hit = find(from, at)) {
    out.append(*this, at, hit - at);
    out.append(to);
    at = hit + from.size();
    ++count;
  }
  if (count == 0) return 0;
  out.append(*this, at, npos);
  assign(std::move(out));
  return count;
}

// `n` counts bytes. "ação" has 6; truncate(4) finds the second byte of "ã" at index 4, steps back
// to 3 and leaves "aç".
u_string& u_string::truncate(size_t n) {
  if (size() <= n) return *this;
  // Step back over continuation bytes so no sequence is cut in two.
  while (n > 0 && isContinuationByte((*this)[n])) --n;
  resize(n);
  return *this;
}

size_t u_string::charCount() const {
  size_t n = 0;
  for (char c : *this)
    if (!isContinuationByte(c)) ++n;
  return n;
}

u_string& u_string::truncateChars(size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < size(); ++i) {
    if (isContinuationByte((*this)[i])) continue;
    // Cuts where character n + 1 begins, so the continuation bytes of the last kept character stay
    // with it.
    if (seen == n) {
      resize(i);
      break;
    }
    ++seen;
  }
  return *this;
}

u_string& u_string::leaveOnlyPrintedChars() {
  std::string out;
  for (char c : *this) {
    auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 characters stay whole; blanks go as well as control
    // characters.
    if (b > 0x20 && b != 0x7F) out += c;
  }
  assign(std::move(out));
  return *this;
}

u_string& u_string::leaveOnlyPrintedCharsAndBlanks() {
  std::string out;
  for (char c : *this) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) out += c;
  }
  assign(std::move(out));
  return *this;
}

bool u_string::ContainsIgnoreCase(std::string_view what) const {
  u_string a(*this), b{std::string(what)};
  return a.tolower().find(b.tolower()) != npos;
}

bool u_string::CompareIgnoreCase(std::string_view other) const {
  u_string a(*this), b{std::string(other)};
  return a.tolower() == b.tolower();
}

// Ignores case and Latin-1 accents, so "AÇÃO" equals "acao"; code points above 0xFF must match
// exactly.
bool u_string::CompareIgnoreUtf8(std::string_view other) const {
  auto fold = [](std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
      size_t start = i;
      long cp = decodeOne(s, i);
      if (cp < 0) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[start])));
        i = start + 1;
        continue;
      }
      appendUtf8(out, cp <= 0xFF ? foldLatin1(cp, true) : cp);
    }
    return out;
  };
  return fold(*this) == fold(other);
}

int u_string::ToInt() const {
  const char* p = c_str();
  char* end = nullptr;
  // strtol saturates at the long range; the int range is narrower, so a
  // number outside it saturates too instead of wrapping round to another
  // (4294967297 must not read as 1).
  const long v = std::strtol(p, &end, 10);
  if (end == p) return 0;
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Converts without checking is_utf8 first; a second call would encode again, turning C3 A3 into C3
// 83 C2 A3.
u_string& u_string::ToUtf8() {
  assign(Latin1ToUtf8(*this));
  return *this;
}

bool u_string::is_utf8() const {
  size_t i = 0;
  while (i < size())
    if (decodeOne(*this, i) < 0) return false;
  return true;
}

bool u_string::Utf8Decode() {
  std::string out;
  if (!Utf8ToLatin1(*this, out)) return false;
  assign(std::move(out));
  return true;
}

u_string u_string::GetValueAfterEqual() const {
  size_t eq = find('=');
  return eq == npos ? u_string() : u_string(substr(eq + 1));
}

// Without a colon this returns the whole text, whereas GetValueAfterTwoPoints returns an empty
// one.
u_string u_string::GetValueBeforeTwoPoints() const {
  size_t colon = find(':');
  return colon == npos ? u_string(*this) : u_string(substr(0, colon));
}

u_string u_string::GetValueAfterTwoPoints() const {
  size_t colon = find(':');
  return colon == npos ? u_string() : u_string(substr(colon + 1)).trim();
}

u_string u_string::getValue(std::string_view key, bool unquote) const {
  u_string value = getValue(key, ';');
  // The size check stops a lone quote from counting as both opening and closing. Blanks inside the
  // quotes survive, since trimming came earlier.
  if (unquote && value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = u_string(value.substr(1, value.size() - 2));
  return value;
}

u_string u_string::getValue(std::string_view key, char sep) const {
  size_t at = 0;
  while (at <= size()) {
    size_t end = find(sep, at);
    // Replacing npos matters: npos + 1 wraps to 0 and the scan would start over endlessly.
    if (end == npos) end = size();
    u_string field(substr(at, end - at));
    size_t eq = field.find('=');
    if (eq != npos) {
      u_string name(field.substr(0, eq));
      // The first matching field wins, and only its first '=' divides it: key "b" in "a=1; b =
      // x=y" gives "x=y".
      if (name.trim() == key) return u_string(field.substr(eq + 1)).trim();
    }
    at = end + 1;
  }
  return u_string();
}
