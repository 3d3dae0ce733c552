#pragma once
// Network addresses written as text.
#include <cstdint>

// The dotted IPv4 address of `text` ("10.1.2.3", blanks around it allowed) as
// a number with its first byte highest (0x0A010203); 0 for null or for a
// text that is no IPv4 address.
uint32_t ZAVT_get_ip(const char* text);
