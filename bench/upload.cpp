// Multipart uploads to a loopback web server that saves them itself: one
// file of 1 MiB, one of 64 MiB and one of 512 MiB, each streamed by a client
// thread of this process in 64 KiB writes. Prints, per size, the throughput
// from the first byte sent to the reply, and the process's peak resident
// memory after it, which must not grow with the size: the reader holds one
// receive buffer and one data block whatever the file.
//
//   bench_upload [MiB ...]   (sizes, default 1 64 512)
//
// The files go to a folder of its own under /tmp, deleted at the end. Ends
// by itself; exit status 0 when every upload arrived whole and the peak
// grew by less than 16 MiB from the first size to the last.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_socket.h"
#include "web/web_server.h"
#include "web/web_server_handler.h"
#include "zavt/settings.h"

namespace {

using vantor::bench::connectTo;
using vantor::bench::freePort;
using vantor::bench::sendAll;
using vantor::bench::statusKiB;
using Clock = std::chrono::steady_clock;

constexpr size_t kWriteBytes = 64 * 1024;
constexpr long kPeakGrowthLimitKiB = 16 * 1024;
const char* const kBoundary = "benchBoundary0123456789";

// Uploads on, saved by the reader; the request check is left out, since
// what is measured is the reader.
class SavingHandler : public ZAVT::WebServerHandler {
 public:
  bool Upload_Enable() override { return true; }
  bool Upload_AutoSaveFile() override { return true; }
  bool Upload_Check(ZAVT::WS_ZAVT_Common&) override { return true; }
  void Upload_AutoSaveFile_Finish(ZAVT::WS_ZAVT_Common&, int total, const char*,
                                  const char*) override {
    finished = total;
  }
  int finished = -1;  // one upload at a time
};

std::string readReply(int fd) {
  std::string reply;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

// Streams one upload of `bytes` bytes; the server's file name, or "" when
// the reply was not a closing reply.
std::string uploadOnce(int port, long long bytes) {
  const std::string opening = std::string("--") + kBoundary +
                              "\r\nContent-Disposition: form-data; name=\"f\"; "
                              "filename=\"bench.bin\"\r\n\r\n";
  const std::string closing = std::string("\r\n--") + kBoundary + "--\r\n";
  const long long length = static_cast<long long>(opening.size() + closing.size()) + bytes;
  const std::string head = "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Type: multipart/form-data; boundary=" +
                           std::string(kBoundary) +
                           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  const int fd = connectTo(port);
  if (fd < 0) return "";
  std::vector<char> chunk(kWriteBytes);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
  bool ok = sendAll(fd, head.data(), head.size()) && sendAll(fd, opening.data(), opening.size());
  for (long long left = bytes; ok && left > 0;) {
    const size_t n = static_cast<size_t>(std::min<long long>(left, kWriteBytes));
    ok = sendAll(fd, chunk.data(), n);
    left -= static_cast<long long>(n);
  }
  ok = ok && sendAll(fd, closing.data(), closing.size());
  const std::string reply = readReply(fd);
  ::close(fd);
  const size_t body = reply.find("\r\n\r\n");
  if (!ok || reply.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return "";
  return nlohmann::json::parse(reply.substr(body + 4), nullptr, false)
      .value("Server_File_Name", "");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizesMiB;
  for (int i = 1; i < argc; ++i) sizesMiB.push_back(std::atoll(argv[i]));
  if (sizesMiB.empty()) sizesMiB = {1, 64, 512};

  char folder[] = "/tmp/bench-upload-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  auto& settings = vantor::Settings::instance();
  settings.set("data_dir", folder);
  settings.set("status_listen", "127.0.0.1");

  SavingHandler handler;
  int status = 0;
  {
    ZAVT::WebServer server;
    server.AddHandler("/up", &handler);
    int port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      const int p = freePort();
      if (p > 0 && server.Start(".", p, 4, false) == 0) port = p;
    }
    if (port == 0) {
      std::fprintf(stderr, "no port for the web server\n");
      return 1;
    }

    long firstPeak = -1;
    long lastPeak = -1;
    std::printf("%10s %10s %12s %14s\n", "MiB", "MB/s", "peak KiB", "file ok");
    for (long long mib : sizesMiB) {
      const long long bytes = mib << 20;
      handler.finished = -1;
      const auto start = Clock::now();
      const std::string file = uploadOnce(port, bytes);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::error_code ec;
      const bool whole = !file.empty() &&
                         static_cast<long long>(std::filesystem::file_size(file, ec)) == bytes &&
                         handler.finished == static_cast<int>(bytes);
      if (!file.empty()) std::filesystem::remove(file, ec);
      lastPeak = statusKiB("VmHWM");
      if (firstPeak < 0) firstPeak = lastPeak;
      std::printf("%10lld %10.1f %12ld %14s\n", mib, static_cast<double>(bytes) / 1e6 / seconds,
                  lastPeak, whole ? "yes" : "NO");
      std::fflush(stdout);
      if (!whole) status = 1;
    }
    std::printf("peak growth from the first size to the last: %ld KiB\n", lastPeak - firstPeak);
    if (lastPeak - firstPeak >= kPeakGrowthLimitKiB) status = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
