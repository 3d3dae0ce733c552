#pragma once
// HTTP/1.1 requests and replies as the test peers (the hub simulator, the
// services the tests stand up) see them, and the one reader of a request
// from a connection's bytes.
//
// A request carries its body by Content-Length only: the peers' clients send
// lengths, and a request with Transfer-Encoding is refused.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vantor::http {

struct Request {
  std::string method;
  std::string target;                          // path and query as sent
  std::string path;                            // target before '?'
  std::string query;                           // target after '?'
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, then 2, ...

  // The value of header `name` (lower-case), "" when absent.
  std::string header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::map<std::string, std::string> headers;  // more header lines
  // Close the connection without any reply.
  bool drop = false;
  // Reset the connection (TCP RST) without any reply.
  bool reset = false;
  // After the body, this many blanks more, written as the client takes
  // them: a reply of any size that the peer never holds. Content-Length
  // counts them, unless `fillUnannounced`: then the reply has none and ends
  // when the connection closes, so the client finds the size by reading.
  uint64_t fillBytes = 0;
  bool fillUnannounced = false;
  // When set, counts the bytes of the fill that were written.
  std::shared_ptr<std::atomic<uint64_t>> filled;
};

// One side of a connection, plain or TLS.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at most `size` bytes; 0 at the end of the stream or on error.
  virtual int read(char* buffer, int size) = 0;
  // Writes all of `data`; false when the connection failed.
  virtual bool writeAll(const std::string& data) = 0;
};

// Reads the next request of the connection into `request`, using and
// keeping `buffer` for bytes that arrived beyond it (pipelined requests).
// Answers "100 Continue" when the client waits for it. False when the
// connection should end: closed, malformed or too large (headers over 64 KiB,
// body over 4 MiB).
bool ReadRequest(ByteStream& stream, std::string& buffer, Request& request);

// The reply's bytes up to the fill: status line, Content-Type,
// Content-Length, the extra headers, and "Connection: close" or
// "keep-alive".
std::string FormatReply(const Reply& reply, bool close);

// The reason phrase of a status ("Status" for one not listed).
const char* ReasonPhrase(int status);

}  // namespace vantor::http
