#include "utils/db_format.h"

#include <cstdio>

namespace vantor::db {

bool FormatText(u_string& out, const char* format, va_list args) {
  if (format == nullptr) return false;
  // Most statement texts are longer than this, but short ones (and the
  // failure test) cost no allocation; a longer text is formatted once more
  // into a buffer of exactly its size.
  char small[8];
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(small, sizeof small, format, args);
  if (needed < 0) {
    va_end(again);
    return false;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    va_end(again);
    out.assign(small, static_cast<size_t>(needed));
    return true;
  }
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  int written = std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  if (written < 0) return false;
  text.resize(static_cast<size_t>(written));
  out = std::move(text);
  return true;
}

bool FormatTextf(u_string& out, const char* format, ...) {
  bool ok = false;
  VANTOR_DB_FORMAT_ARGS(out, format, ok);
  return ok;
}

}  // namespace vantor::db
