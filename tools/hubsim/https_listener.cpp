/*
 * Speaks HTTP/1.1 over TLS on the sockets that TcpServerCore accepts and hands the parsed requests
 * to one handler. The core calls serve() on a thread per connection; serve() picks a certificate
 * context, does the handshake, then loops through readRequest(), the handler and writeAll() until
 * one side ends it. The byte buffer lives as long as the connection, so bytes read past one
 * request begin the next. The contexts and the chooser are shared with the setters under mutex_,
 * and setCertificate() must have succeeded before start(), which refuses without a context.
 */
#include "https_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace hubsim {
namespace {

// Tested before each further read, so a header can outgrow it by up to one 8192-byte chunk and
// still be accepted.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which bytes above 127 are
  // where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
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

bool writeAll(SSL* ssl, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads more bytes into `buffer`; false when the connection ended.
bool readMore(SSL* ssl, std::string& buffer) {
  char chunk[8192];
  const int n = SSL_read(ssl, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// One request from the stream; false when the connection should end (closed,
// malformed or too large). `close` is set when the client asked for it.
bool readRequest(SSL* ssl, std::string& buffer, HttpRequest& request, bool& close) {
  size_t headerEnd;
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeaderBytes || !readMore(ssl, buffer)) return false;
  }
  const std::string head = buffer.substr(0, headerEnd);
  buffer.erase(0, headerEnd + 4);

  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = requestLine.rfind(' ');
  // Two separate spaces are needed: the method ends at the first, the target at the last. "GET
  // /a?x=1 HTTP/1.1" has them at 3 and 10, which gives the target "/a?x=1", the path "/a" and the
  // query "x=1".
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  request.method = requestLine.substr(0, sp1);
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  request.query = q == std::string::npos ? "" : request.target.substr(q + 1);

  // A head without header lines has lineEnd at npos and skips the loop. Lines with no colon are
  // ignored, and a repeated name keeps its last value.
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                              : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  close = lower(request.headers.count("connection") ? request.headers["connection"] : "") == "close";
  if (request.headers.count("transfer-encoding")) return false;  // the hub's clients send lengths

  size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(it->second.c_str(), &end, 10);
    // Refuses a value with no digits, with anything after them, or above the limit. A number too
    // big for strtoull comes back as ULLONG_MAX and so fails the last test.
    if (end == it->second.c_str() || *end != '\0' || n > kMaxBodyBytes) return false;
    length = static_cast<size_t>(n);
  }
  // The client may hold its body back until this interim reply comes; it is skipped when the whole
  // body has already arrived.
  if (lower(request.headers.count("expect") ? request.headers["expect"] : "") == "100-continue" &&
      buffer.size() < length) {
    if (!writeAll(ssl, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
  }
  while (buffer.size() < length) {
    if (!readMore(ssl, buffer)) return false;
  }
  request.body = buffer.substr(0, length);
  buffer.erase(0, length);
  return true;
}

}  // namespace

HttpsListener::HttpsListener(Handler handler) : handler_(std::move(handler)) {}

HttpsListener::~HttpsListener() { stop(); }

namespace {

std::shared_ptr<void> loadContext(const std::string& certFile, const std::string& keyFile,
                                  std::string* error) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) {
    if (error) *error = "SSL_CTX_new failed";
    return nullptr;
  }
  // From here the deleter frees the context, on the failure return below as well as with the last
  // holder.
  std::shared_ptr<void> ctx(raw, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(raw, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(raw, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(raw) != 1) {
    if (error) *error = "cannot load the certificate " + certFile;
    // OpenSSL queues errors per thread; entries left here could be taken for the result of a later
    // call on this thread.
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

}  // namespace

bool HttpsListener::setSecondCertificate(const std::string& certFile, const std::string& keyFile,
                                         std::function<bool()> useSecond, std::string* error) {
  std::shared_ptr<void> ctx = loadContext(certFile, keyFile, error);
  if (!ctx) return false;
  // The files are loaded before the lock is taken, so a bad one leaves the earlier second
  // certificate in force and file reads hold up no handshake.
  std::lock_guard lock(mutex_);
  secondCtx_ = std::move(ctx);
  useSecond_ = std::move(useSecond);
  return true;
}

bool HttpsListener::setCertificate(const std::string& certFile, const std::string& keyFile,
                                   std::string* error) {
  std::shared_ptr<void> ctx = loadContext(certFile, keyFile, error);
  if (!ctx) return false;
  {
    std::lock_guard lock(mutex_);
    ctx_ = std::move(ctx);
  }
  // Comes after the swap, so that a client reconnecting at once meets the new certificate, and
  // outside mutex_, which serve() takes when it starts.
  dropConnections();
  return true;
}

bool HttpsListener::start(const std::string& address, int port, std::string* error) {
  {
    std::lock_guard lock(mutex_);
    if (!ctx_) {
      if (error) *error = "no certificate";
      return false;
    }
  }
  return core_.start(address, port, error);
}

bool HttpsListener::serve(int fd, int number) {
  std::function<bool()> useSecond;
  std::shared_ptr<void> ctx, secondCtx;
  {
    // The copies keep the contexts alive for this handshake even if a setter replaces the members
    // meanwhile.
    std::lock_guard lock(mutex_);
    useSecond = useSecond_;
    ctx = ctx_;
    secondCtx = secondCtx_;
  }
  // Asked outside the lock: the chooser keeps its own.
  if (secondCtx && useSecond && useSecond()) ctx = secondCtx;
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx.get()));
  bool reset = false;
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    std::string buffer;
    for (;;) {
      HttpRequest request;
      request.connection = number;
      bool close = false;
      if (!readRequest(ssl, buffer, request, close)) break;
      HttpReply reply = handler_(request);
      // Looked at before drop, so a reply with both flags set ends in a reset.
      if (reply.reset) {
        reset = true;
        break;
      }
      if (reply.drop) break;
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                        "\r\nContent-Type: " + reply.contentType +
                        "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                        (close ? "\r\nConnection: close" : "\r\nConnection: keep-alive") +
                        "\r\n\r\n" + reply.body;
      if (!writeAll(ssl, out) || close) break;
    }
    // Skipped for a reset, since a TLS close notice sent first would look to the client like an
    // orderly end.
    if (!reset) SSL_shutdown(ssl);
  } else {
    // Counts a failed SSL_new or SSL_set_fd too, not just a handshake that went wrong.
    handshakeFailures_.fetch_add(1);
  }
  // Frees the TLS state only: SSL_set_fd leaves the socket open, and the core closes it as the
  // returned value says.
  if (ssl != nullptr) SSL_free(ssl);
  ERR_clear_error();
  return reset;
}

}  // namespace hubsim
