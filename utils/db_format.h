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
