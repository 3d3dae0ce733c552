#pragma once
// C-style text helpers of the utility library, for code that works on
// character buffers (hub replies, CSV event lines, query strings).
#include <cstddef>

// Splits `text` in place at every `separator` and stores a pointer to each
// field in `fields`. At most `n` fields are stored and counted: once `n`
// fields are taken the text is cut at the next separator and the rest is
// ignored, so the result never exceeds `n` and `fields` never overflows.
// An empty text gives one empty field; "a;" gives "a" and "". Returns the
// number of fields (0 when `text` or `fields` is null or `n` is below 1).
int u_split_string_safed(char* text, char separator, char** fields, int n);

// The leading decimal number of the text (after white space, with an
// optional sign); 0 for a text that does not start with a number or for null.
// The value is taken modulo 2^32 into an int, so a cell that holds an
// unsigned 32-bit value above INT_MAX reads back exactly when the caller
// casts the result to unsigned; values beyond 64 bits saturate first.
int utils_atoi(const char* text);

// Removes white space from both ends of `text` in place; returns `text`.
char* utils_trim(char* text);
