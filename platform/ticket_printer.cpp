#include "platform/ticket_printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_printer.h"
#include "zavt/log.h"
#include "zavt/private_temp_folder.h"
#include "zavt/s_file.h"

namespace {

// The ticket. One thread builds and prints it (see the header).
struct Ticket {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(PLT_PRINTER_BUFFER_BYTES);
  int32_t length = 0;
  FILE* capture = nullptr;
};

Ticket& ticket() {
  static auto* t = new Ticket();
  return *t;
}

void closeCapture(Ticket& t) {
  if (t.capture != nullptr) std::fclose(t.capture);
  t.capture = nullptr;
}

// The printer's flush after each captured piece; nothing on this platform.
void flushHook() {}

void append(const uint8_t* data, size_t size) {
  Ticket& t = ticket();
  const size_t room = static_cast<size_t>(PLT_PRINTER_BUFFER_BYTES - t.length);
  const size_t kept = size < room ? size : room;
  std::memcpy(t.bytes.data() + t.length, data, kept);
  t.length += static_cast<int32_t>(kept);
  if (t.capture != nullptr) {
    std::fwrite(data, 1, size, t.capture);
    flushHook();
  }
}

// The ticket file's name carries the process id, so two processes of the
// same user printing at once never share one; within the process, printing
// is one at a time (g_printing).
std::string ticketFileIn(const std::string& folder) {
  return folder + "ticket-" + std::to_string(::getpid()) + ".prn";
}

std::mutex g_printing;

// Writes the ticket into a new file of this process: true with its path.
bool writeTicketFile(const Ticket& t, std::string& path) {
  std::string folder;
  std::string error;
  if (!ZAVT::PrivateTempFolder(folder, error)) {
    LOGW("cannot print: no folder for the ticket file: %s", error.c_str());
    return false;
  }
  path = ticketFileIn(folder);
  const int fd = ZAVT::sFile::CreateNew(path.c_str());
  if (fd < 0) {
    LOGW("cannot print: cannot create %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool written =
      ZAVT::sFile::WriteAll(fd, reinterpret_cast<const char*>(t.bytes.data()), static_cast<size_t>(t.length));
  const int savedErrno = errno;
  ::close(fd);
  if (!written) {
    LOGW("cannot print: cannot write %s: %s", path.c_str(), std::strerror(savedErrno));
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// Copies the file at `from` to the device, as "cat from > device" would,
// without a shell. True when every byte reached it.
bool copyToDevice(const std::string& from, const char* device) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    LOGW("cannot print on %s: cannot read the ticket file %s: %s", device, from.c_str(),
         std::strerror(errno));
    return false;
  }
  const int out = ::open(device, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (out < 0) {
    LOGW("cannot print on %s: %s", device, std::strerror(errno));
    ::close(in);
    return false;
  }
  bool ok = true;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!ZAVT::sFile::WriteAll(out, chunk, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (!ok) LOGW("cannot print on %s: %s", device, std::strerror(errno));
  ::close(in);
  if (::close(out) != 0 && ok) {
    LOGW("cannot print on %s: %s", device, std::strerror(errno));
    ok = false;
  }
  return ok;
}

}  // namespace

void PLT_PRINTER_begin() {
  Ticket& t = ticket();
  t.length = 0;
  std::fill(t.bytes.begin(), t.bytes.end(), 0);
  closeCapture(t);
}

void PLT_PRINTER_write(const char* text) {
  if (text != nullptr) append(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void PLT_PRINTER_write_counted(const uint8_t* counted) {
  if (counted != nullptr) append(counted + 1, counted[0]);
}

int PLT_PRINTER_set_buffer(const uint8_t* data, int32_t length) {
  Ticket& t = ticket();
  if (data == nullptr || length < 0) length = 0;
  if (length > PLT_PRINTER_BUFFER_BYTES) length = PLT_PRINTER_BUFFER_BYTES;
  if (length > 0) std::memcpy(t.bytes.data(), data, static_cast<size_t>(length));
  t.length = length;
  return 0;
}

int32_t PLT_PRINTER_get_buffer(uint8_t* destination, int32_t capacity) {
  const Ticket& t = ticket();
  if (destination == nullptr || capacity < t.length) return -1;
  std::memcpy(destination, t.bytes.data(), static_cast<size_t>(t.length));
  return t.length;
}

void PLT_PRINTER_set_capture(FILE* stream) {
  Ticket& t = ticket();
  if (t.capture != stream) closeCapture(t);
  t.capture = stream;
}

int PLT_PRINTER_end(const char* device) {
  Ticket& t = ticket();
  if (t.capture != nullptr) {
    closeCapture(t);
    return 0;
  }
  return PLT_PRINTER_end2(device);
}

int PLT_PRINTER_end2(const char* device) {
  struct stat st {};
  if (device == nullptr || ::stat(device, &st) != 0) {
    DEBUG_PRINT_HEADER();
    DEBUG_Printf("ERRO AO ABRIR IMPRESSORA: %s", device != nullptr ? device : "");
    LOGW("cannot print: the printer %s does not exist", device != nullptr ? device : "(none)");
    return 1;
  }
  DEBUG_Printf("IMPRIMINDO: %s", device);
  std::lock_guard printing(g_printing);
  std::string path;
  if (!writeTicketFile(ticket(), path)) {
    DEBUG_Printf("ERRO AO IMPRIMIR: %s - ARQUIVO %s nao existe", device, path.c_str());
    return 1;
  }
  const bool printed = copyToDevice(path, device);
  ::unlink(path.c_str());
  return printed ? 0 : 1;
}
