/*
 * Answers HTTP requests, plain or over TLS, on the connections that TcpServerCore accepts. The
 * core runs serve on a thread of its own for each connection; serve copies the certificate
 * settings under mutex_, wraps the socket in the fitting ByteStream and hands it to
 * answerRequests. That loop reads a request, calls the handler and writes the reply until the
 * connection should end. Its result travels back through serve to the core, which closes the
 * socket with a reset when it is true.
 */
#include "tools/http/http_server.h"

#include <strings.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace vantor::http {
namespace {

class PlainStream : public ByteStream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  int read(char* buffer, int size) override {
    const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
    return n > 0 ? static_cast<int>(n) : 0;
  }
  bool writeAll(const std::string& data) override { return SendAll(fd_, data); }

 private:
  // Not owned: the core closes the socket after serve has returned.
  int fd_;
};

class TlsStream : public ByteStream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  int read(char* buffer, int size) override {
    const int n = SSL_read(ssl_, buffer, size);
    return n > 0 ? n : 0;
  }
  bool writeAll(const std::string& data) override {
    size_t done = 0;
    while (done < data.size()) {
      const int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  // Not owned: serve creates it and frees it once the stream is no longer used.
  SSL* ssl_;
};

std::shared_ptr<void> loadContext(const std::string& certFile, const std::string& keyFile,
                                  std::string* error) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) {
    if (error) *error = "SSL_CTX_new failed";
    return nullptr;
  }
  // The deleter casts back to SSL_CTX, which a shared_ptr<void> could not free by itself. It also
  // covers the failed return below.
  std::shared_ptr<void> ctx(raw, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(raw, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(raw, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(raw) != 1) {
    if (error) *error = "cannot load the certificate " + certFile + " or its key " + keyFile;
    // OpenSSL keeps its errors in a queue per thread; entries left there could be taken for the
    // failure of a later call.
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

// Writes the reply's fill of blanks; false when the client went away first.
bool writeFill(ByteStream& stream, const Reply& reply) {
  constexpr uint64_t kChunk = 64 * 1024;
  const std::string blanks(kChunk, ' ');
  for (uint64_t left = reply.fillBytes; left > 0;) {
    const uint64_t n = left < kChunk ? left : kChunk;
    // A fill of 150000 goes out as 65536, 65536 and 18928 bytes. `filled` grows only after a chunk
    // is written, so it leaves out a chunk that failed.
    if (!stream.writeAll(n == kChunk ? blanks : blanks.substr(0, n))) return false;
    if (reply.filled) *reply.filled += n;
    left -= n;
  }
  return true;
}

// Answers the requests of one connection until it ends; true when the
// handler asked for a reset.
bool answerRequests(ByteStream& stream, int number, const HttpServer::Handler& handler,
                    std::atomic<int>& requests) {
  std::string buffer;
  for (;;) {
    Request request;
    request.connection = number;
    if (!ReadRequest(stream, buffer, request)) return false;
    // Counted before the handler runs, so requests that end in a drop or a reset count too.
    ++requests;
    const Reply reply = handler(request);
    if (reply.reset) return true;
    if (reply.drop) return false;
    const bool close = strcasecmp(request.header("connection").c_str(), "close") == 0 ||
                       reply.fillUnannounced;
    if (!stream.writeAll(FormatReply(reply, close))) return false;
    if (!writeFill(stream, reply) || close) return false;
  }
}

}  // namespace

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::setCertificate(const std::string& certFile, const std::string& keyFile,
                                std::string* error) {
  std::shared_ptr<void> ctx = loadContext(certFile, keyFile, error);
  if (!ctx) return false;
  {
    std::lock_guard lock(mutex_);
    ctx_ = std::move(ctx);
  }
  // Dropped only after the new context is in place, so a client that reconnects at once is served
  // with it. It is called outside the block above, with mutex_ released.
  dropConnections();
  return true;
}

bool HttpServer::setSecondCertificate(const std::string& certFile, const std::string& keyFile,
                                      std::function<bool()> useSecond, std::string* error) {
  std::shared_ptr<void> ctx = loadContext(certFile, keyFile, error);
  if (!ctx) return false;
  std::lock_guard lock(mutex_);
  // Open connections go on as they are, since serve reads these members once, when a connection
  // begins. The pair has no effect until a first certificate is set: without one, serve answers in
  // plain HTTP.
  secondCtx_ = std::move(ctx);
  useSecond_ = std::move(useSecond);
  return true;
}

bool HttpServer::start(const std::string& address, int port, std::string* error) {
  return core_.start(address, port, error);
}

std::string HttpServer::url(const std::string& path) const {
  bool tls;
  {
    std::lock_guard lock(mutex_);
    tls = ctx_ != nullptr;
  }
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
}

bool HttpServer::serve(int fd, int number) {
  std::function<bool()> useSecond;
  std::shared_ptr<void> ctx, secondCtx;
  {
    // The copied pointers keep both contexts alive for this connection even if setCertificate
    // replaces them meanwhile, and the lock is not held while requests are answered.
    std::lock_guard lock(mutex_);
    useSecond = useSecond_;
    ctx = ctx_;
    secondCtx = secondCtx_;
  }
  if (!ctx) {
    PlainStream stream(fd);
    return answerRequests(stream, number, handler_, requests_);
  }
  // Asked outside the lock: the chooser keeps its own.
  if (secondCtx && useSecond && useSecond()) ctx = secondCtx;
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx.get()));
  bool reset = false;
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    TlsStream stream(ssl);
    reset = answerRequests(stream, number, handler_, requests_);
    // Skipped for a reset, so that the client gets no orderly TLS close before the connection
    // breaks.
    if (!reset) SSL_shutdown(ssl);
  } else {
    // Also reached when the SSL object could not be made or given the socket.
    handshakeFailures_.fetch_add(1);
  }
  if (ssl != nullptr) SSL_free(ssl);
  ERR_clear_error();
  return reset;
}

}  // namespace vantor::http
