/*
 * Sends a request over a fresh TCP connection and collects the reply until the peer closes, an
 * error ends it or the deadline passes. Both public functions go through sendBytes, which parses
 * only after reading has stopped. After a time-out, parse therefore still works on whatever
 * arrived.
 */
#include "support/raw_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vantor::test {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each round reads a hexadecimal size up to the line end, copies that many bytes and skips the
// line end after them. For "5\r\nhello\r\n0\r\n\r\n" the size is 5, the data starts at 3, the next
// size is at 3 + 5 + 2 = 10, and the 0 there ends the loop. Input that is cut short yields the
// part that came.
std::string dechunk(const std::string& in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    size_t eol = in.find("\r\n", i);
    if (eol == std::string::npos) break;
    size_t n = std::strtoul(in.substr(i, eol - i).c_str(), nullptr, 16);
    i = eol + 2;
    if (n == 0) break;
    out += in.substr(i, n);
    i += n + 2;
  }
  return out;
}

void parse(RawHttpReply& r) {
  size_t end = r.raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    r.error = "no end of headers in " + std::to_string(r.raw.size()) + " bytes";
    return;
  }
  std::string head = r.raw.substr(0, end);
  size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    size_t eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (first) {
      r.statusLine = line;
      // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 200 OK" gives 200. A shorter line leaves
      // the status at 0, and ok then stays false.
      if (line.size() > 9) r.status = std::atoi(line.c_str() + 9);
      first = false;
    } else {
      r.headerLines.push_back(line);
    }
    // The head was cut before its final line end, so the last line has none and ends the loop
    // here.
    if (eol == std::string::npos) break;
    pos = eol + 2;
  }
  r.body = r.raw.substr(end + 4);
  // header() searches headerLines, so this has to come after the loop that fills them.
  if (lower(r.header("Transfer-Encoding")) == "chunked") r.body = dechunk(r.body);
  r.ok = r.status > 0;
}

}  // namespace

std::string RawHttpReply::header(const std::string& name) const {
  const std::string want = lower(name);
  for (const auto& line : headerLines) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || lower(line.substr(0, colon)) != want) continue;
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    return line.substr(v);
  }
  return "";
}

namespace {

RawHttpReply sendBytes(const std::string& address, int port, const std::string& bytes,
                       int timeoutMs, bool closeAfterSending = false) {
  RawHttpReply r;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    r.error = "socket failed";
    return r;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    r.error = "not an IPv4 address: " + address;
    ::close(fd);
    return r;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    r.error = std::string("connect failed: ") + std::strerror(errno);
    ::close(fd);
    return r;
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A failed send does not end the call: a server may have answered before it read everything,
    // and that reply is still collected.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // Only the sending half is shut. The server sees the end of the stream while its reply can still
  // be read here.
  if (closeAfterSending) ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      r.error = "timed out";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // A time-out or an error of poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  parse(r);
  return r;
}

}  // namespace

RawHttpReply rawHttpBytes(int port, const std::string& bytes, int timeoutMs) {
  return sendBytes("127.0.0.1", port, bytes, timeoutMs);
}

RawHttpReply rawHttp(int port, const RawHttpRequest& request, int timeoutMs) {
  std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
  text += "Host: " + request.address + ":" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  if (!request.body.empty() && request.sendContentLength)
    text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  // The server's close marks the end of the reply for sendBytes, which does not look at the
  // reply's length.
  text += "Connection: close\r\n\r\n";
  text += request.body;
  return sendBytes(request.address, port, text, timeoutMs, request.closeAfterSending);
}

}  // namespace vantor::test
