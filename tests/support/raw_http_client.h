#pragma once
// A plain HTTP/1.1 client over a socket to 127.0.0.1, for tests that must see
// a reply exactly as the server wrote it: status line, header lines in their
// order and spelling, and body bytes.
#include <string>
#include <utility>
#include <vector>

namespace vantor::test {

struct RawHttpReply {
  bool ok = false;          // a reply with a status line arrived
  std::string error;        // why not
  std::string statusLine;   // "HTTP/1.1 200 OK"
  int status = 0;
  std::vector<std::string> headerLines;  // as sent, without line ends
  std::string body;         // chunked bodies are joined
  std::string raw;          // every byte received

  // The value of the first header `name` (case-insensitive), "" when absent.
  std::string header(const std::string& name) const;
};

struct RawHttpRequest {
  std::string address = "127.0.0.1";  // the server's IPv4 address
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;             // sent with Content-Length when not empty
  bool sendContentLength = true;
  bool closeAfterSending = false;  // shut the sending side once all is sent
};

// Sends the request with "Connection: close" and reads until the server
// closes (bounded by `timeoutMs`).
RawHttpReply rawHttp(int port, const RawHttpRequest& request, int timeoutMs = 20000);
// Sends `bytes` as they are.
RawHttpReply rawHttpBytes(int port, const std::string& bytes, int timeoutMs = 20000);

}  // namespace vantor::test
