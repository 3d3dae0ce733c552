#pragma once
// Small ini files of "key=value" lines under "[section]" headers.
//
// Section and key names are compared without regard to letter case; blanks
// around names and values are ignored; a value may be wrapped in double
// quotes (kept verbatim inside them); lines starting with ';' or '#' are
// comments. Keys before the first header belong to the empty section (a
// null or empty section name). One process-wide lock serialises every access,
// and a write replaces the file in one step, so readers never see half a file.

// Copies the value of `key` in `section` into `buffer` (at most size-1
// bytes, always terminated); `def` (or "") when the file, the section or the
// key is missing. Returns the length copied.
int ini_gets(const char* section, const char* key, const char* def, char* buffer, int size,
             const char* filename);

// The value as a decimal number; `def` when missing or empty, 0 when the
// value is not a number.
long ini_getl(const char* section, const char* key, long def, const char* filename);

// Writes `key`=`value` into `section`, creating the file and the section as
// needed. A null value deletes the key; a null key deletes the whole section.
// Returns 1 on success and 0 on failure (unwritable file, or a name or value
// holding a line break, which would forge extra lines).
int ini_puts(const char* section, const char* key, const char* value, const char* filename);
