#pragma once
// Base64 (the standard alphabet with '=' padding).
#include <cstddef>
#include <string>
#include <string_view>

namespace crypto {

std::string Base64Encode(const void* data, size_t length);

// Decodes `text` into a newly allocated buffer (release it with free()) and
// stores its length. Line breaks and blanks between groups are skipped, as
// wrapped base64 carries them. Returns null, with length 0, when the text
// holds any other character outside the alphabet, is cut short, or has
// padding anywhere but at its end.
unsigned char* Base64Decode(std::string_view text, size_t* length);

}  // namespace crypto
