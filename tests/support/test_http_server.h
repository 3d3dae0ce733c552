#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for client tests: TLS (OpenSSL) when
// given a certificate, plain HTTP otherwise. It keeps connections alive, so
// tests can see how many connections a client opened for its requests.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantor::test {

class TestHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;                          // path and query as sent
    std::string path;                            // target before '?'
    std::string query;                           // target after '?'
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    int connection = 0;                          // 1 for the first accepted connection, ...
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::map<std::string, std::string> headers;
  };
  // Called on the connection's thread; connections are served in parallel,
  // so a handler that keeps state must guard it.
  using Handler = std::function<Reply(const Request&)>;

  // certPem / keyPem: PEM files of the server certificate (with its chain)
  // and key; both empty serves plain HTTP.
  TestHttpServer(Handler handler, std::string certPem = "", std::string keyPem = "");
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Listens on 127.0.0.1 at a free port; false with a reason on failure.
  bool start(std::string* error = nullptr);
  // Closes the listener and every open connection and waits for their
  // threads. Also done by the destructor.
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>" (or http://).
  std::string url(const std::string& path = "/") const;

  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }
  // TLS handshakes that did not complete (for example, the client refused
  // the certificate).
  int failedHandshakes() const { return failedHandshakes_.load(); }

 private:
  void acceptLoop();
  void serve(int fd, int connection);

  Handler handler_;
  std::string certPem_;
  std::string keyPem_;
  void* sslCtx_ = nullptr;  // SSL_CTX*, null for plain HTTP
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> failedHandshakes_{0};
  std::thread acceptThread_;

  std::mutex mutex_;
  // Guarded by mutex_: open connection sockets and the connection threads.
  std::set<int> openFds_;
  std::vector<std::thread> threads_;
};

}  // namespace vantor::test
