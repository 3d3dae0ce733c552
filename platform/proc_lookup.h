#pragma once
// Finding running processes by name through /proc.
//
// Each lookup walks /proc in the order it lists its entries, looks only at
// entries whose whole name is a decimal number, and tests the command line
// (/proc/<pid>/cmdline) of each process before its short name
// (/proc/<pid>/comm), reading the first 1024 bytes of each. The result is the
// first matching process id, 0 when none matches (or the name is empty), -1
// when /proc cannot be opened.

// Without `args` (null): matches when the upper-cased name occurs in the last
// path component of the first word of the file's first string, upper-cased
// (a program started through a full path is found by its file name, in any
// letter case). With `args`: matches when the file's text, its argument
// separators turned into blanks, contains "<name> <args>".
long SYSTEM_FIND_PROC_BY_NAME_LINUX(const char* name, const char* args);

long SYSTEM_FIND_PROC_BY_NAME(const char* name);

// Matches when the whole text of the file (separators as blanks), reduced to
// its visible characters without blanks and upper-cased, contains `text`
// reduced the same way.
long SYSTEM_FIND_PROC_BY_NAME_OR_CMD_LINE_CONTAINS_LINUX(const char* text);
