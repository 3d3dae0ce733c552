#pragma once
// u_string: the program's text class. A std::string with the helpers the
// program uses everywhere.
//
// Texts in memory are UTF-8. Latin-1 exists only on the wires that speak it
// (the hub's packets, its event channel and history files); ToUtf8 and
// Utf8Decode convert at those borders. Utf8Decode is strict: a malformed
// sequence or a character that Latin-1 cannot hold fails and leaves the text
// as it was, so no character is ever silently turned into another byte. The
// one agreed exception is U+FFFD (the replacement character some of the
// system's own texts carry), which becomes '?'. Where a text must get through
// whatever it holds (a name shown on the hub), Utf8ToLatin1Replacing puts a
// visible '?' in place of what Latin-1 cannot hold.
#include <cstdarg>
#include <string>
#include <string_view>

class u_string : public std::string {
 public:
  using std::string::string;
  u_string() = default;
  u_string(const std::string& s) : std::string(s) {}
  u_string(std::string&& s) : std::string(std::move(s)) {}
  u_string(const char* s) : std::string(s != nullptr ? s : "") {}

  u_string& operator=(const char* s) {
    assign(s != nullptr ? s : "");
    return *this;
  }
  using std::string::operator=;

  // Replaces the text with the formatted one; returns its length.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int vprintf(const char* format, va_list args);
  // Appends a formatted text.
  u_string& appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // White space off both ends (in place).
  u_string& trim();
  // White space off both ends and every run of white space inside made one blank.
  u_string& trim_entire();
  // Capitals of every alphabet (Unicode's simple case mapping: ß stays ß),
  // except that a Latin-1 character keeps to Latin-1 (ÿ and µ stay as they
  // are); bytes that are not UTF-8 stay as they are.
  u_string& toupper();
  u_string& tolower();  // ASCII and Latin-1 letters in UTF-8 text
  // Every occurrence of `from` replaced by `to`; returns the count.
  int replace(std::string_view from, std::string_view to);
  using std::string::replace;
  // Cuts the text to at most `n` bytes, never inside a UTF-8 sequence.
  u_string& truncate(size_t n);
  // Characters, not bytes: a column's limit counts characters, and an
  // accented letter is two bytes in memory but one in a Latin-1 column.
  size_t charCount() const;
  // Cuts the text to at most `n` characters (whole UTF-8 sequences).
  u_string& truncateChars(size_t n);
  // Keeps only visible characters (no control characters, no blanks).
  u_string& leaveOnlyPrintedChars();
  // Drops the control characters and keeps the rest, blanks included: for
  // a name, whose blanks print.
  u_string& leaveOnlyPrintedCharsAndBlanks();

  bool ContainsIgnoreCase(std::string_view what) const;
  bool CompareIgnoreCase(std::string_view other) const;
  // Equality ignoring case and accents of Latin-1 letters ("ação" == "ACAO").
  bool CompareIgnoreUtf8(std::string_view other) const;

  // The leading whole number of the text (after blanks), 0 for a non-number;
  // a number beyond the int range gives the nearest end of the range.
  int ToInt() const;

  // Latin-1 bytes to UTF-8, in place.
  u_string& ToUtf8();
  // True when the text is well-formed UTF-8.
  bool is_utf8() const;
  // UTF-8 to Latin-1 in place; false (text unchanged) when the text is not
  // well-formed UTF-8 or holds a character above U+00FF other than U+FFFD.
  bool Utf8Decode();

  // "key=value" helpers over texts such as "name=x;other=y".
  u_string GetValueAfterEqual() const;          // what follows the first '='
  u_string GetValueBeforeTwoPoints() const;     // what precedes the first ':'
  u_string GetValueAfterTwoPoints() const;      // what follows it, trimmed
  // The value of `key` in a text of "key=value" pairs separated by `sep`.
  u_string getValue(std::string_view key, char sep = ';') const;
  // The same over ';', with one pair of double quotes around the value taken
  // off when `unquote` (a header parameter: filename="a.txt").
  u_string getValue(std::string_view key, bool unquote) const;

  // The text cipher of keys and enciphered bodies (zavt/u_string_cipher.cpp):
  // AES-256-GCM under the setting cipher_key, written as base64. EnCrypt
  // replaces the text by its enciphered form. DeCrypt replaces it by the
  // clear text; a text that is not one of ours, or was altered, becomes empty
  // (false), so it can never pass for a clear text.
  u_string& EnCrypt();
  bool DeCrypt();
};

// Free forms of the border conversions, for code that holds std::string.
std::string Latin1ToUtf8(std::string_view latin1);
// False when `utf8` cannot be held in Latin-1 (see u_string::Utf8Decode).
bool Utf8ToLatin1(std::string_view utf8, std::string& latin1);
// The Latin-1 form of `utf8` with one '?' for each character Latin-1 cannot
// hold (U+FFFD included) and for each byte that is not part of well-formed
// UTF-8. Returns how many '?' it put in.
size_t Utf8ToLatin1Replacing(std::string_view utf8, std::string& latin1);
// The text itself when it is well-formed UTF-8, else the text read as
// Latin-1: for texts from outside that may come in either (a settings file,
// a server message sent before the session's encoding was settled).
std::string AsUtf8(std::string_view text);
// The text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, for replies that must be valid UTF-8 whatever they carry.
std::string RepairUtf8(std::string_view text);
