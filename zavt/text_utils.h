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

// u_split_string_safed, then each field loses the pair of double quotes that
// surrounds it (blanks outside the quotes are kept out of the field too):
// "a";" b ";c gives a, " b " and c. A lone quote is left as it is.
int u_SplitStringRemoveQuotes(char* text, char separator, char** fields, int n);

// Trims `text` without moving it: cuts the white space at its end in place
// and returns a pointer to its first character that is not white space
// (inside `text`). Null for null. For fields that point into a split buffer.
char* u_trim2(char* text);

// Upper-cases `text` in place and returns it: the ASCII letters, and the
// letters of Latin-1 written in UTF-8 ("ação" gives "AÇÃO"), whose capitals
// take as many bytes. Other bytes, invalid UTF-8 included, stay as they are.
// Null for null.
char* utils_strupr(char* text);

// Replaces every `from` of `text` by `to` in place; returns how many.
int utils_replace(char* text, char from, char to);

// Copies at most size - 1 bytes of `source` into `target` and terminates it
// (a null source copies ""). Nothing is written when `size` is 0. Returns
// `target`. Bytes, not characters: callers with UTF-8 text that must not be
// cut inside a character use u_string::truncateChars.
char* utils_strncpy(char* target, const char* source, size_t size);

// Sets `size` bytes at `target` to zero (nothing for null).
void utils_memclr(void* target, size_t size);

// The length of `text` in bytes; 0 for null.
size_t utils_strlen(const char* text);
