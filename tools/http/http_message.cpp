/*
 * Turns a connection's bytes into one Request at a time, and a Reply into the bytes that go before
 * its fill. ReadRequest gathers input in the caller's buffer up to the blank line, has parseHead
 * split that head into method, target and headers, then reads on until the buffer holds the
 * announced body. What it uses is erased from the front of the buffer, so the same buffer must be
 * passed again for the connection's next request. Nothing is remembered here between calls.
 */
#include "tools/http/http_message.h"

#include <cctype>
#include <cstdlib>

namespace vantor::http {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Reads more bytes into `buffer`; false when the connection ended.
bool readMore(ByteStream& stream, std::string& buffer) {
  char chunk[16384];
  const int n = stream.read(chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// The request line and header lines of `head` (without the blank line).
bool parseHead(const std::string& head, Request& request) {
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives "GET" and
  // "/a?b=1". With a single space both searches find the same one and the line is refused.
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  request.method = requestLine.substr(0, sp1);
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
  while (lineEnd != std::string::npos) {
    // Steps over the CRLF. The head was cut before its blank line, so its last line has no CRLF,
    // and the npos found there ends the loop.
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // A header sent twice keeps its last value.
    request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return true;
}

}  // namespace

std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

bool ReadRequest(ByteStream& stream, std::string& buffer, Request& request) {
  size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so a head that never ends stops growing within one chunk (16 KiB)
    // of the limit.
    if (buffer.size() > kMaxHeaderBytes || !readMore(stream, buffer)) return false;
  }
  const std::string head = buffer.substr(0, headEnd);
  buffer.erase(0, headEnd + 4);
  if (!parseHead(head, request)) return false;
  if (request.headers.count("transfer-encoding")) return false;

  size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(it->second.c_str(), &end, 10);
    // "12x" leaves `end` on the 'x' and an empty value leaves it at the start, so both are
    // refused. A number too big for strtoull comes back as its maximum, which is over the limit.
    if (end == it->second.c_str() || *end != '\0' || n > kMaxBodyBytes) return false;
    length = static_cast<size_t>(n);
  }
  // Only sent while part of the body is still to come; a body already in the buffer needs no
  // go-ahead.
  if (lower(request.header("expect")) == "100-continue" && buffer.size() < length &&
      !stream.writeAll("HTTP/1.1 100 Continue\r\n\r\n"))
    return false;
  while (buffer.size() < length) {
    if (!readMore(stream, buffer)) return false;
  }
  request.body = buffer.substr(0, length);
  buffer.erase(0, length);
  return true;
}

std::string FormatReply(const Reply& reply, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) +
                    "\r\n";
  if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
  // A body of 10 bytes with a fill of 100 announces 110, though only the 10 are in the returned
  // string; the caller must write the other 100.
  if (!reply.fillUnannounced)
    out += "Content-Length: " + std::to_string(reply.body.size() + reply.fillBytes) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += close || reply.fillUnannounced ? "Connection: close\r\n\r\n"
                                        : "Connection: keep-alive\r\n\r\n";
  out += reply.body;
  return out;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace vantor::http
