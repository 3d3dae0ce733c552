#pragma once
// A small HTTP/1.1 server for the test peers: plain HTTP, or HTTPS (OpenSSL)
// once given a certificate, on one IPv4 address, one thread per connection,
// connections kept alive (so tests can count the connections a client
// opened).
//
// Written for faults rather than speed: it can swap its certificate (open
// connections are dropped so the client must shake hands again), serve a
// second certificate to chosen connections, close or reset a connection
// instead of answering (Reply::drop, Reply::reset), and go down and come back
// on the same port.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tools/http/http_message.h"
#include "tools/http/tcp_server_core.h"

namespace vantor::http {

class HttpServer {
 public:
  // Called on the connection's thread; connections are served in parallel,
  // so a handler that keeps state must guard it.
  using Handler = std::function<Reply(const Request&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The certificate (PEM, with its chain) and key for the handshakes from now
  // on; the server speaks HTTPS from then on and every open connection is
  // dropped.
  bool setCertificate(const std::string& certFile, const std::string& keyFile,
                      std::string* error = nullptr);
  // A second certificate, served to the connections for which `useSecond`
  // (asked once per accepted connection) answers true.
  bool setSecondCertificate(const std::string& certFile, const std::string& keyFile,
                            std::function<bool()> useSecond, std::string* error = nullptr);

  // Listens on `address` (IPv4) at `port`; port 0 takes a free one, and a
  // later start after stop() with port 0 reuses it.
  bool start(const std::string& address = "127.0.0.1", int port = 0,
             std::string* error = nullptr);
  // Closes the listener and every connection, and waits for their threads.
  // Also done by the destructor.
  void stop() { core_.stop(); }
  bool running() const { return core_.running(); }
  int port() const { return core_.port(); }
  // "https://127.0.0.1:<port><path>" (http:// without a certificate).
  std::string url(const std::string& path = "/") const;

  // Closes every open connection (the listener stays).
  void dropConnections() { core_.dropConnections(); }

  int connections() const { return core_.connections(); }
  int requests() const { return requests_.load(); }
  // TLS handshakes that did not complete (for example, the client refused
  // the certificate).
  int handshakeFailures() const { return handshakeFailures_.load(); }

 private:
  bool serve(int fd, int number);

  Handler handler_;
  std::atomic<int> requests_{0};
  std::atomic<int> handshakeFailures_{0};

  mutable std::mutex mutex_;
  // Guarded by mutex_: the certificates (SSL_CTX, null for plain HTTP) and
  // the chooser of the second one.
  std::shared_ptr<void> ctx_;
  std::shared_ptr<void> secondCtx_;
  std::function<bool()> useSecond_;

  // Last, so its threads stop before the members they use go.
  TcpServerCore core_{[this](int fd, int number) { return serve(fd, number); }};
};

}  // namespace vantor::http
