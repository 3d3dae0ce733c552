#pragma once
// printf-style statement text without a length limit, for the data reader's
// formatting executors.
#include <cstdarg>

#include "zavt/u_string.h"

namespace vantor::db {

// Formats into `out`; false (out untouched) when the formatter fails.
bool FormatText(u_string& out, const char* format, va_list args);
bool FormatTextf(u_string& out, const char* format, ...);

}  // namespace vantor::db

// In a printf-style function whose arguments follow `format`: formats them
// into `out` (FormatText) and sets the bool `ok`. A macro, as only the
// function's own body can reach its variable arguments.
#define VANTOR_DB_FORMAT_ARGS(out, format, ok)               \
  do {                                                       \
    va_list formatArgs_;                                     \
    va_start(formatArgs_, format);                           \
    ok = ::vantor::db::FormatText(out, format, formatArgs_); \
    va_end(formatArgs_);                                     \
  } while (0)
