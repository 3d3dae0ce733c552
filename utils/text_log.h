#pragma once
// The plain text log of the data folder (log.txt): one line per entry,
// "[dd/mm/yyyy hh:mm:ss-mmmm] text" and a carriage return and line feed,
// appended by every thread of the process through one lock.
#include <string>
#include <string_view>

#include "zavt/rtc_time_record.h"

namespace vantor::db {

// The line for `text` at `when`: the sub-second part in milliseconds, the
// text UTF-8 with its control characters escaped (a text never ends a line
// and forges the next).
std::string TextLogLine(const RTCTime& when, std::string_view text);

// Appends `line` to the file at `path` (created with mode 0640) in one
// write, under the process-wide lock of the text log. False with the reason
// in `error` when the file cannot be opened or written.
bool AppendTextLogLine(const std::string& path, std::string_view line, std::string* error);

}  // namespace vantor::db
