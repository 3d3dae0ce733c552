#pragma once
// Printed bar codes of the installation as UPC-A: a leading digit, a 32-bit
// number as ten digits, and the UPC-A check digit. The number in a code is
// enciphered with the installation's bar-code key (decoder_keys.h), so
// u_UPC_Check deciphers it.
#include <cstdint>

// Writes `first` and `number` as ten digits ("%010u") into `text` (at least
// 13 bytes), then the check digit: 0. When the first part is not eleven
// characters (a zero `first`), 1 and no check digit.
int u_UPC_Make(char first, uint32_t number, char* text);

// Reads a printed code: the text, trimmed, must be twelve digits with a
// right check digit, and the ten after the first a 32-bit number; that
// number deciphered with the bar-code key goes to `*result` and the answer
// is 0. Otherwise (or without a usable key) 1.
int u_UPC_Check(const char* text, uint32_t* result);

// The UPC-A check digit of eleven digits.
int u_UPC_CheckDigit(const char* digits);
