#pragma once
// The simulator's HTTPS server: HTTP/1.1 over OpenSSL on one IPv4 address,
// one thread per connection, connections kept alive.
//
// Written for faults rather than speed: it can swap its certificate (open
// connections are dropped so the client must shake hands again), serve a
// second certificate to chosen connections, reset a connection instead of
// answering, and go down and come back on the same port.
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tcp_server_core.h"

namespace hubsim {

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::string path;                            // target before '?'
  std::string query;                           // target after '?'
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, then 2, ...
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  // Close the connection without any reply.
  bool drop = false;
  // Reset the connection (TCP RST) without any reply.
  bool reset = false;
};

class HttpsListener {
 public:
  // Called on the connection's thread; connections are served in parallel.
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit HttpsListener(Handler handler);
  ~HttpsListener();
  HttpsListener(const HttpsListener&) = delete;
  HttpsListener& operator=(const HttpsListener&) = delete;

  // The certificate (PEM, with its chain) and key for the handshakes from now
  // on; every open connection is dropped.
  bool setCertificate(const std::string& certFile, const std::string& keyFile,
                      std::string* error);
  // A second certificate, served to the connections for which
  // `useSecond` (asked once per accepted connection) answers true.
  bool setSecondCertificate(const std::string& certFile, const std::string& keyFile,
                            std::function<bool()> useSecond, std::string* error);

  // Listens on `address` (IPv4) at `port`; port 0 takes a free one, and a
  // later start after stop() without a port reuses it.
  bool start(const std::string& address, int port, std::string* error);
  // Closes the listener and every connection, and waits for their threads.
  void stop() { core_.stop(); }
  bool running() const { return core_.running(); }
  int port() const { return core_.port(); }

  // Closes every open connection (the listener stays).
  void dropConnections() { core_.dropConnections(); }

  int connections() const { return core_.connections(); }
  int handshakeFailures() const { return handshakeFailures_.load(); }

 private:
  bool serve(int fd, int number);

  Handler handler_;
  std::atomic<int> handshakeFailures_{0};

  std::mutex mutex_;
  // Guarded by mutex_: the certificates and the chooser of the second one.
  std::shared_ptr<void> ctx_;
  std::shared_ptr<void> secondCtx_;
  std::function<bool()> useSecond_;

  // Last, so its threads stop before the members they use go.
  TcpServerCore core_{[this](int fd, int number) { return serve(fd, number); }};
};

}  // namespace hubsim
