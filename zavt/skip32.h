#pragma once
// Skip32: a 32-bit block cipher with an 80-bit (10-byte) key, built from
// the Skipjack F-table in a 24-round Feistel network. It turns a 32-bit
// number into another without changing its size, which is what printed
// bar codes need: a number that fits the code's digits, not guessable from
// the numbers issued before it.
//
// A value is taken as its four bytes high byte first, as the published
// reference code takes its byte buffer; its test value 0x33221100 under the
// key 00 99 88 77 66 55 44 33 22 11 enciphers to 0x819d5f1f.
#include <cstddef>
#include <cstdint>

constexpr size_t kSkip32KeyBytes = 10;

// Enciphers `*value` in place. Null arguments are ignored.
void CRYPTO_Skip32_Encrypt(const uint8_t* key, uint32_t* value);
// Deciphers `*value` in place: the inverse of CRYPTO_Skip32_Encrypt under
// the same key. Null arguments are ignored.
void CRYPTO_Skip32_Decrypt(const uint8_t* key, uint32_t* value);
