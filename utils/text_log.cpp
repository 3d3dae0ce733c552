// The plain text log of the data folder.
#include "utils/text_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zavt/log.h"

namespace vantor::db {

namespace {

// One lock for every object of the process that writes a text log: lines of
// two threads never interleave, whichever cBD they come through.
std::mutex& textLogLock() {
  static std::mutex lock;
  return lock;
}

constexpr uint32_t kNanosPerMilli = 1000000;

}  // namespace

std::string TextLogLine(const RTCTime& when, std::string_view text) {
  char head[48];
  std::snprintf(head, sizeof head, "[%02d/%02d/%04d %02d:%02d:%02d-%04u] ", when.day, when.month,
                when.year, when.hour, when.minute, when.second, when.subSecond / kNanosPerMilli);
  return head + vantor::log::EscapeControl(text) + "\r\n";
}

bool AppendTextLogLine(const std::string& path, std::string_view line, std::string* error) {
  std::lock_guard<std::mutex> hold(textLogLock());
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!ok && error != nullptr) *error = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    if (error != nullptr) *error = std::strerror(errno);
  }
  return ok;
}

}  // namespace vantor::db
