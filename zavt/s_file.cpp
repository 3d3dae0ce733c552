/*
 * Handles whole files through POSIX descriptors and single lines through a stdio stream. Both text
 * and JSON reads go through readWholeFile, while JSON and base64 output goes through writeNewFile,
 * which chains CreateNew and WriteAll and removes its file on failure. The static functions share
 * no state. Only the line reader keeps some, the stream f_, so f_open must succeed before
 * f_readline can return a line.
 */
#include "zavt/s_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "zavt/base64.h"
#include "zavt/json_bounds.h"

namespace ZAVT {

namespace {

// The whole file, or its first `maxBytes`; false with errno set when it
// cannot be opened or read.
bool readWholeFile(const char* path, std::string& out, size_t maxBytes = std::string::npos) {
  out.clear();
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[65536];
  // Reads until end of file instead of trusting a reported size. With maxBytes 100000 the first
  // request is for 65536 bytes and, if that is filled, the next for 34464.
  while (out.size() < maxBytes) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, maxBytes - out.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read's error is kept across it for the caller.
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// A new file holding exactly `data`; removed again when anything fails.
bool writeNewFile(const char* path, const char* data, size_t size) {
  const int fd = sFile::CreateNew(path);
  if (fd < 0) return false;
  const bool written = sFile::WriteAll(fd, data, size);
  // Some write errors surface only at close, so its result counts too; it runs before the test so
  // that a failed write also releases the descriptor.
  const bool closed = ::close(fd) == 0;
  if (written && closed) return true;
  ::unlink(path);
  return false;
}

}  // namespace

bool sFile::ReadAllText(const char* path, u_string& out, size_t maxBytes) {
  return readWholeFile(path, out, maxBytes);
}

bool sFile::Read(const char* path, nlohmann::json& out, bool /*unused*/) {
  out = ReadJSON(path);
  return !out.is_discarded();
}

nlohmann::json sFile::ReadJSON(const char* path, std::string* why, bool* unreadable) {
  std::string text;
  const bool read = readWholeFile(path, text);
  if (unreadable != nullptr) *unreadable = !read;
  if (!read) {
    if (why != nullptr) *why = std::string("cannot read the file: ") + std::strerror(errno);
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  // One malformed sequence converts the whole text: a lone byte E9 becomes C3 A9, and valid
  // multi-byte characters elsewhere are converted byte by byte as well.
  if (!u_string(text).is_utf8()) text = Latin1ToUtf8(text);
  return ParseOutsideJson(text, why);
}

bool sFile::Write(const char* path, const nlohmann::json& value, bool /*unused*/) {
  if (path == nullptr) return false;
  // The replace handler puts U+FFFD in place of invalid UTF-8 in strings, where the default
  // handler would throw.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string part = std::string(path) + ".part";
  if (!writeNewFile(part.c_str(), text.data(), text.size())) return false;
  if (std::rename(part.c_str(), path) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

int sFile::WriteBase64ToBinaryFile(const char* path, const char* base64) {
  size_t length = 0;
  unsigned char* bytes = crypto::Base64Decode(base64 != nullptr ? base64 : "", &length);
  // An empty text decodes to nothing (null, length 0): an empty file.
  if (bytes == nullptr && base64 != nullptr && *base64 != '\0') {
    // Blanks and line breaks alone are an empty content too.
    bool blank = true;
    for (const char* c = base64; *c != '\0'; ++c)
      if (!std::strchr(" \t\r\n", *c)) blank = false;
    if (!blank) return kBase64NotBase64;
  }
  // For an empty text the pointer is null and the length 0, so WriteAll's loop never touches it.
  const bool ok = path != nullptr && writeNewFile(path, reinterpret_cast<const char*>(bytes), length);
  std::free(bytes);
  return ok ? kBase64Written : kBase64FileFailed;
}

bool sFile::Delete(const u_string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  return errno == ENOENT;
}

bool sFile::Move(const u_string& from, const u_string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  // Only a move across file systems falls through to the copy; other errors leave both names
  // alone.
  if (errno != EXDEV) return false;
  std::error_code ec;
  std::filesystem::copy_file(from.c_str(), to.c_str(),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    ::unlink(to.c_str());
    return false;
  }
  return ::unlink(from.c_str()) == 0;
}

bool sFile::Exists(const u_string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool sFile::WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept fewer bytes than asked, so the loop continues with the remainder.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int sFile::CreateNew(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // unlink removes a link itself, not its target; a missing name is fine.
  if (::unlink(path) != 0 && errno != ENOENT) return -1;
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool sFile::f_open(const char* path, const char* mode) {
  f_close();
  if (path == nullptr || mode == nullptr) return false;
  f_ = std::fopen(path, mode);
  return f_ != nullptr;
}

bool sFile::f_readline(u_string& line) {
  line.clear();
  if (f_ == nullptr) return false;
  // Byte by byte up to the line end, so that a zero byte inside a line stays
  // in it: it ends neither the line nor the text read so far.
  bool any = false;
  // getc_unlocked takes no stream lock, so one object must not be read by two threads at once.
  for (int c = getc_unlocked(f_); c != EOF; c = getc_unlocked(f_)) {
    any = true;
    if (c == '\n') break;
    // Bytes past the limit are still consumed, so the next call starts at the next line.
    if (line.size() < kMaxLineBytes) line.push_back(static_cast<char>(c));
  }
  // Tells an empty line from the end: "a\n\nb" gives "a", "", "b", then false.
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void sFile::f_close() {
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
}

}  // namespace ZAVT
