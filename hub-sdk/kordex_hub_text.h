#pragma once
// Texts between memory and the hub wire. In memory every text is UTF-8; the
// hub stores and answers Latin-1. Texts are converted when a packet is built
// and when a reply is read, and the hub's length limits count Latin-1 bytes.
//
// A text the hub only shows (a person's name, a medium's description) always
// gets through: what Latin-1 cannot hold becomes one '?' per character, so a
// person with an emoji in the name still gets a credential on the hub. A text
// that identifies something (a printed credential code) is sent exactly or
// not at all: a '?' would make it another code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The exact Latin-1 form of an in-memory text (null reads as ""); false, with
// `latin1` emptied, when Latin-1 cannot hold it.
bool KORDEX_ToHubText(const char* utf8, std::string& latin1);

// The Latin-1 form of a text the hub shows (null reads as ""), with one '?'
// for each character Latin-1 cannot hold. Returns how many there were.
size_t KORDEX_ToShownHubText(const char* utf8, std::string& latin1);

// How many characters of the text the hub would show as '?'.
size_t KORDEX_ShownHubTextSubstitutes(const char* utf8);

// Copies an in-memory UTF-8 text into a caller's buffer of `size` bytes: at
// most `maxChars` characters and `size` - 1 bytes, never cutting a character
// in two, always terminated. Nothing for a null buffer or size 0. The bytes
// copied.
size_t KORDEX_CopyUtf8(char* out, size_t size, std::string_view utf8,
                       size_t maxChars = SIZE_MAX);

// The same for a text from the hub (Latin-1), converted to UTF-8 first.
size_t KORDEX_CopyHubText(char* out, size_t size, std::string_view latin1,
                          size_t maxChars = SIZE_MAX);

// An in-memory view of a caller's text pointer (null reads as "").
inline std::string_view KORDEX_TextView(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}
