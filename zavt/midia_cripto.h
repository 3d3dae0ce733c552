#pragma once
// The stored form of a media number (card and tag numbers in the media
// table's encoded columns) and its inverse.
//
// The encoding is a fixed mixing of the 32 bits (no key): it keeps the
// plain number out of casual sight in the table, it is not a protection.
// Every 32-bit value has exactly one encoded form, so
// MIDIA_DeCripto(MIDIA_Cripto(x)) == x for all x, and encoded values from
// earlier runs always decode the same way.
#include <cstdint>

uint32_t MIDIA_Cripto(uint32_t value);
uint32_t MIDIA_DeCripto(uint32_t value);
