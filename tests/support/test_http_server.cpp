/*
 * Serves HTTP/1.1, or HTTPS when a certificate is given, on a loopback port and answers each
 * request through the caller's handler. start() binds the port and starts the accept thread, which
 * gives each connection its own thread running serve(). The handler may thus run on several
 * threads at once. stop() ends the accept thread first and the connections after it; mutex_ guards
 * the open descriptors and the thread list they share.
 */
#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <csignal>
#include <cstdlib>

namespace vantor::test {
namespace {

// One side of a connection: plain socket or TLS over it.
class Stream {
 public:
  // The stream owns neither argument; serve() frees the TLS object and closes the descriptor.
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Bytes read, 0 at the end of the stream or on error.
  int read(char* buffer, int size) {
    if (ssl_ != nullptr) {
      int n = SSL_read(ssl_, buffer, size);
      return n > 0 ? n : 0;
    }
    ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
    return n > 0 ? static_cast<int>(n) : 0;
  }
  bool writeAll(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      int n;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
      } else {
        // The flag turns a vanished client into an error instead of SIGPIPE. SSL_write has no such
        // flag and depends on start() ignoring the signal.
        n = static_cast<int>(::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL));
      }
      if (n <= 0) return false;
      // A call may take only part of the data, so the next one goes on behind it.
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Parses the head of a request (request line and headers, without the blank
// line); false when it is malformed.
bool parseHead(const std::string& head, TestHttpServer::Request& request) {
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' ');
  // The target is what lies between the first and the last space. In "GET /a?x=1 HTTP/1.1" these
  // are at 3 and 10, which gives "/a?x=1", then path "/a" and query "x=1". A line with fewer than
  // two spaces is malformed.
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  request.method = requestLine.substr(0, sp1);
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
  // A request without headers has no line end left in its head, so the loop is skipped.
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    // Names are stored in lower case, so lookups must use lower case too. Of a repeated header the
    // last value stays, and a line without a colon is passed over.
    if (colon != std::string::npos)
      request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    pos = end + 2;
  }
  return true;
}

}  // namespace

TestHttpServer::TestHttpServer(Handler handler, std::string certPem, std::string keyPem)
    : handler_(std::move(handler)), certPem_(std::move(certPem)), keyPem_(std::move(keyPem)) {}

TestHttpServer::~TestHttpServer() {
  // The connection threads create their TLS objects from the context, so they must have ended
  // before it is freed.
  stop();
  if (sslCtx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

// Port and scheme are set by start(), so the result is usable only after it has succeeded.
std::string TestHttpServer::url(const std::string& path) const {
  return std::string(sslCtx_ != nullptr ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(port_) + path;
}

bool TestHttpServer::start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    if (listenFd_ >= 0) ::close(listenFd_);
    // The reset keeps stop() from closing the same number again. A TLS context made before the
    // failure stays for the destructor to free.
    listenFd_ = -1;
    return false;
  };
  // A client that goes away while we write must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);

  if (!certPem_.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) return fail("SSL_CTX_new failed");
    sslCtx_ = ctx;
    if (SSL_CTX_use_certificate_chain_file(ctx, certPem_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyPem_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      ERR_clear_error();
      return fail("cannot load the server certificate or key");
    }
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, so servers running side by side do not collide;
  // getsockname reads the choice back.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("bind failed");
  if (::listen(listenFd_, 64) != 0) return fail("listen failed");
  socklen_t len = sizeof addr;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail("getsockname failed");
  port_ = ntohs(addr.sin_port);
  // Must be cleared before the thread starts, because acceptLoop() returns as soon as it sees the
  // flag.
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void TestHttpServer::stop() {
  stopping_ = true;
  // Once this thread has ended, no new connection can slip in behind the sweep below.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Wakes the connection threads blocked in a read; they close their own
    // sockets, which keeps a number from being closed twice.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they can be joined without the lock: each takes it at the
    // end of serve(), and joining them under it would deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void TestHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The wait is kept to 50 ms so that the loop notices stopping_ even when no client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int connection = ++connections_;
    std::lock_guard lock(mutex_);
    // The descriptor is entered before its thread exists, so the erase at the end of serve() finds
    // it.
    openFds_.insert(fd);
    threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void TestHttpServer::serve(int fd, int connection) {
  SSL* ssl = nullptr;
  bool ok = true;
  if (sslCtx_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
    // The handshake runs on the connection's own thread, so a slow client does not hold up the
    // accept loop. A failed one is counted and goes straight to the cleanup below.
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
      ++failedHandshakes_;
      ERR_clear_error();
      ok = false;
    }
  }
  Stream stream(fd, ssl);
  std::string buffer;
  char chunk[16384];
  while (ok && !stopping_) {
    size_t headEnd;
    // The buffer is searched before anything is read, since it may already hold the next request,
    // received together with the last one.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      int n = stream.read(chunk, sizeof chunk);
      if (n == 0) {
        ok = false;
        break;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (!ok) break;
    Request request;
    request.connection = connection;
    if (!parseHead(buffer.substr(0, headEnd), request)) break;
    buffer.erase(0, headEnd + 4);
    // Without a Content-Length the body counts as empty.
    size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
      length = std::strtoul(it->second.c_str(), nullptr, 10);
    while (buffer.size() < length) {
      int n = stream.read(chunk, sizeof chunk);
      if (n == 0) {
        ok = false;
        break;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (!ok) break;
    request.body = buffer.substr(0, length);
    // Bytes beyond this body stay in the buffer as the start of the next request.
    buffer.erase(0, length);
    // Counted before the handler runs, so the handler already finds its own request in the number.
    ++requests_;

    Reply reply = handler_(request);
    // The connection stays open for further requests unless the client asked to close it.
    bool close = lower(request.headers["connection"]) == "close";
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                      "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += close ? "Connection: close\r\n\r\n" : "\r\n";
    out += reply.body;
    if (!stream.writeAll(out) || close) break;
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    // SSL_free leaves a descriptor set with SSL_set_fd open, so the close below is the only one.
    SSL_free(ssl);
    ERR_clear_error();
  }
  std::lock_guard lock(mutex_);
  // Erased and closed under one lock: once closed, the number can be given to a new descriptor,
  // and stop() would otherwise shut down the wrong one.
  openFds_.erase(fd);
  ::close(fd);
}

}  // namespace vantor::test
