#pragma once
// Files of the utility library: JSON documents, base64 content written out
// as bytes, delete, move and existence, a line reader, and new files that a
// process creates for itself without following a link planted at their name.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "zavt/u_string.h"

namespace ZAVT {

class sFile {
 public:
  // JSON documents --------------------------------------------------------
  // A file that is not well-formed UTF-8 is read as Latin-1, the hubs'
  // encoding. Files are parsed as documents from outside (json_bounds.h):
  // one nested deeper than kMaxJsonDepth is refused like one that is not
  // JSON. Read: true with `out` set; false with `out` a discarded value
  // (is_discarded()) when the file is missing, unreadable, not JSON or too
  // deep. The third argument is not used.
  static bool Read(const char* path, nlohmann::json& out, bool unused);
  // The document, or a discarded value as Read gives it; then `why` (when
  // given) holds the reason, and `unreadable` (when given) is true when the
  // file could not be opened or read, false when its content was refused.
  static nlohmann::json ReadJSON(const char* path, std::string* why = nullptr,
                                 bool* unreadable = nullptr);
  // Writes the document as compact JSON. The text goes into a new file
  // beside `path` ("<path>.part") that then takes the name, so a reader never
  // meets half a document under `path`. The third argument is not used.
  static bool Write(const char* path, const nlohmann::json& value, bool unused);

  // Base64 text decoded into a new file `path` (see CreateNew).
  enum WriteBase64Result : int {
    kBase64Written = 0,
    kBase64NotBase64 = 1,    // the text is not base64: nothing written
    kBase64FileFailed = 2,   // the file could not be created or fully written
  };
  static int WriteBase64ToBinaryFile(const char* path, const char* base64);

  // Text files ----------------------------------------------------------
  // The file's bytes as they are, at most `maxBytes` of them (the rest is
  // not read): true with `out` set, false (errno set) when the file cannot
  // be opened or read. Files of /proc and /sys, whose size the system does
  // not report, are read whole as well.
  static constexpr size_t kMaxTextBytes = 1024 * 1024;
  static bool ReadAllText(const char* path, u_string& out, size_t maxBytes = kMaxTextBytes);

  // True when nothing is left under `path` (also when there was nothing).
  static bool Delete(const u_string& path);
  // Renames `from` to `to` (replacing a file there); across file systems the
  // bytes are copied and `from` removed. True on success.
  static bool Move(const u_string& from, const u_string& to);
  static bool Exists(const u_string& path);

  // Opens `path` as a new file of this process for writing (mode 0600): a
  // leftover of that name, file or link, is removed first, and the open
  // refuses to follow a link or to reuse a file that appears meanwhile
  // (O_CREAT|O_EXCL|O_NOFOLLOW). The descriptor, or -1 with errno set.
  static int CreateNew(const char* path);
  // Writes all `size` bytes to the descriptor (again after a signal); false
  // with errno set when a write fails.
  static bool WriteAll(int fd, const char* data, size_t size);

  // Line reader -----------------------------------------------------------
  sFile() = default;
  ~sFile() { f_close(); }
  sFile(const sFile&) = delete;
  sFile& operator=(const sFile&) = delete;

  // Opens the file with a fopen mode ("rb"). False when it cannot be opened.
  bool f_open(const char* path, const char* mode);
  // The next line without its line end ("\n" or "\r\n"): true with `line`
  // set, false at the end of the file (or when nothing is open). An empty
  // line is a line: true with `line` empty. A line longer than
  // kMaxLineBytes is cut there; the rest of it is skipped. A zero byte is
  // kept in the line it stands in (the caller decides what it means).
  bool f_readline(u_string& line);
  void f_close();

  static constexpr size_t kMaxLineBytes = 1024 * 1024;

 private:
  FILE* f_ = nullptr;
};
using File = sFile;

}  // namespace ZAVT
