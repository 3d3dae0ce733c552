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
  void stop();
  bool running() const { return running_.load(); }
  int port() const { return port_.load(); }

  // Closes every open connection (the listener stays).
  void dropConnections();

  int connections() const { return connections_.load(); }
  int handshakeFailures() const { return handshakeFailures_.load(); }

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void acceptLoop(int listenFd, int wakeFd);
  void serve(int fd, std::shared_ptr<void> ctx, int number);
  void reapFinished();

  Handler handler_;
  std::atomic<bool> running_{false};
  std::atomic<int> port_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> handshakeFailures_{0};

  // Guards the listener's life: start and stop.
  std::mutex lifeMutex_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::thread acceptThread_;

  std::mutex mutex_;
  // Guarded by mutex_: the TLS context of new connections (an SSL_CTX), the
  // open connection sockets and the connection threads.
  std::shared_ptr<void> ctx_;
  std::shared_ptr<void> secondCtx_;
  std::function<bool()> useSecond_;
  std::set<int> openFds_;
  std::list<Connection> threads_;
};

}  // namespace hubsim
