// Latency of the status routes while clients try to hold them: the routes of
// a server of the installation's client (its database made from the test
// cluster's template), asked by one client in turn
//   1. with nobody else connected;
//   2. while 100 clients hold half-open connections (a request line and no
//      blank line; each reconnects when the server closes it) and 100 more
//      trickle one header byte every 2 s (and reconnect likewise);
//   3. right after 1,500 bare TCP connects that never send a byte.
// Then ten clients POST 30 MiB each to the status route at once, and the
// process's resident size before and after is printed.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_status_under_slow_clients [seconds]   (each measured phase, default 20)
//
// VANTOR_STATUS_THREADS and VANTOR_STATUS_REQUEST_TIMEOUT_MS replace the
// server's defaults for a comparison.
//
// VANTOR_BENCH_PG: see bench/bench_pg.h. Ends by itself; exit status 0 when
// the 99th percentile under the slow clients stays under 1 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_pg.h"
#include "bench_socket.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/status/status_web_service.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"

namespace {

using vantor::bench::connectTo;
using vantor::bench::freePort;
using vantor::bench::sendAll;
using vantor::bench::statusKiB;
using Clock = std::chrono::steady_clock;

constexpr int kIdleClients = 100;
constexpr int kTrickleClients = 100;
constexpr auto kTricklePause = std::chrono::seconds(2);
constexpr int kBareConnects = 1500;
constexpr int kPosts = 10;
constexpr long long kPostBytes = 30LL << 20;
constexpr auto kRequestGap = std::chrono::milliseconds(50);
constexpr int kReplyTimeoutMs = 30000;

// The status code of the reply, after reading until the server closes; 0
// when none came in time.
int readStatus(int fd, int timeoutMs) {
  std::string reply;
  char buf[16384];
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

// One status request; its latency in ms from connect to the end of the
// reply, or -1 when it did not end with 200.
double timedStatusRequest(int port) {
  const auto start = Clock::now();
  const int fd = connectTo(port);
  if (fd < 0) return -1;
  const std::string request =
      "GET /vsws/Status.ZAVT HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  int status = 0;
  if (sendAll(fd, request.data(), request.size())) status = readStatus(fd, kReplyTimeoutMs);
  ::close(fd);
  if (status != 200) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  size_t asked = 0;
  size_t failed = 0;
  double p50 = 0, p99 = 0, max = 0;
};

// Status requests one after another, 50 ms apart, for `seconds`.
Figures measure(int port, int seconds) {
  std::vector<double> ms;
  Figures f;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const double t = timedStatusRequest(port);
    ++f.asked;
    if (t < 0) {
      ++f.failed;
    } else {
      ms.push_back(t);
    }
    std::this_thread::sleep_for(kRequestGap);
  }
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
  };
  f.p50 = at(0.50);
  f.p99 = at(0.99);
  f.max = ms.back();
  return f;
}

void print(const char* what, const Figures& f) {
  std::printf("%-44s %4zu requests, %zu failed; p50 %7.1f ms, p99 %7.1f ms, max %7.1f ms\n", what,
              f.asked, f.failed, f.p50, f.p99, f.max);
}

// The slow clients of phase 2, kept connected by one thread until stopped.
class SlowClients {
 public:
  explicit SlowClients(int port) : port_(port) {}
  ~SlowClients() { stop(); }

  void start() {
    for (int i = 0; i < kIdleClients + kTrickleClients; ++i)
      clients_.push_back(Client{-1, i >= kIdleClients, 0, Clock::now()});
    for (auto& c : clients_) open(c);
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& c : clients_)
      if (c.fd >= 0) ::close(c.fd);
    clients_.clear();
  }
  int reconnects() const { return reconnects_.load(); }
  int bytesTrickled() const { return trickled_.load(); }

 private:
  struct Client {
    int fd;
    bool trickle;
    size_t sent;  // bytes of the head sent so far (trickling clients)
    Clock::time_point next;
  };
  // Never completed: the head has no blank line within any time limit.
  static constexpr char kHead[] =
      "GET /vsws/Status.ZAVT HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "User-Agent: slow-client-of-the-bench-that-never-ends-its-head\r\n"
      "X-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";

  void open(Client& c) {
    c.fd = connectTo(port_);
    c.sent = 0;
    c.next = Clock::now();
    if (c.fd < 0) return;
    if (!c.trickle) {
      // A request line and nothing more.
      const char line[] = "GET /vsws/Status.ZAVT HTTP/1.1\r\n";
      sendAll(c.fd, line, sizeof line - 1);
    }
  }

  void run() {
    std::vector<pollfd> fds;
    while (!stop_) {
      fds.clear();
      for (auto& c : clients_) fds.push_back(pollfd{c.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 50);
      const auto now = Clock::now();
      for (size_t i = 0; i < clients_.size(); ++i) {
        Client& c = clients_[i];
        bool closed = c.fd < 0;
        if (!closed && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          char buf[4096];
          const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
          closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        if (!closed && c.trickle && now >= c.next && c.sent < sizeof kHead - 1) {
          closed = ::send(c.fd, kHead + c.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1;
          ++c.sent;
          ++trickled_;
          c.next = now + kTricklePause;
        }
        if (closed) {
          if (c.fd >= 0) ::close(c.fd);
          ++reconnects_;
          open(c);
        }
      }
    }
  }

  int port_;
  std::vector<Client> clients_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::atomic<int> trickled_{0};
};

// Ten clients POST 30 MiB each at once; what each managed to send before the
// server answered and closed, and the replies' status codes.
void bigPosts(int port) {
  const long rssBefore = statusKiB("VmRSS");
  const long peakBefore = statusKiB("VmHWM");
  std::vector<std::thread> clients;
  std::vector<long long> sent(kPosts, 0);
  std::vector<int> status(kPosts, 0);
  const auto start = Clock::now();
  for (int i = 0; i < kPosts; ++i) {
    clients.emplace_back([&, i] {
      const int fd = connectTo(port);
      if (fd < 0) return;
      const std::string head = "POST /vsws/Status.ZAVT HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: application/json\r\nContent-Length: " +
                               std::to_string(kPostBytes) + "\r\nConnection: close\r\n\r\n";
      const std::string chunk(64 * 1024, '{');
      if (sendAll(fd, head.data(), head.size())) {
        while (sent[i] < kPostBytes) {
          const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent[i] += n;
        }
      }
      status[i] = readStatus(fd, kReplyTimeoutMs);
      ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  long long total = 0;
  int refused = 0;
  for (int i = 0; i < kPosts; ++i) {
    total += sent[i];
    if (status[i] == 405) ++refused;
  }
  std::printf("ten 30 MiB POSTs to the status route: %d answered 405 in %.1f s; the clients got "
              "%.1f MiB of 300 MiB out before the server closed\n",
              refused, seconds, total / 1048576.0);
  std::printf("resident size: %.1f MiB before, %.1f MiB after (peak %.1f MiB before, %.1f MiB "
              "after)\n",
              rssBefore / 1024.0, statusKiB("VmRSS") / 1024.0, peakBefore / 1024.0,
              statusKiB("VmHWM") / 1024.0);
}

// Phase 3: bare connects that send nothing; the time until a normal request
// right after them is answered.
void bareConnects(int port) {
  std::vector<int> fds;
  for (int i = 0; i < kBareConnects; ++i) {
    const int fd = connectTo(port);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  const double first = timedStatusRequest(port);
  std::printf("%zu bare connects held: the next status request took %.1f ms%s\n", fds.size(),
              first, first < 0 ? " (failed)" : "");
  for (const int fd : fds) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (seconds < 1 || seconds > 600) {
    std::fprintf(stderr, "seconds from 1 to 600\n");
    return 2;
  }
  // Room for the benchmark's sockets and the server's side of them.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // A zone without the clock check's time sources.
  setenv("TZ", "UTC", 1);
  tzset();

  vantor::bench::TemplateDatabase db("bench_status_");
  if (!db.ok()) return 1;
  const std::string dir = "/tmp/bench-status-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  auto& s = vantor::Settings::instance();
  vantor::bench::UseServerSettings(dir, db.conninfo());
  s.set("status_listen", "127.0.0.1");
  s.set("status_port", std::to_string(freePort()));
  // VANTOR_STATUS_THREADS and VANTOR_STATUS_REQUEST_TIMEOUT_MS, when set,
  // replace the defaults (10 and 15000 were the figures before).
  for (const char* key : {"status_threads", "status_request_timeout_ms"})
    if (const char* value = std::getenv(vantor::Settings::envName(key).c_str())) s.set(key, value);
  HAL_Timer_StartTick();

  std::string key, problem;
  if (!cStatusWebService::CheckSettings(&key, &problem)) {
    std::fprintf(stderr, "setting %s %s\n", key.c_str(), problem.c_str());
    return 2;
  }
  int status = 1;
  {
    cStatusWebService service;
    cVantorServerMulti multi;
    service.Start(&multi);
    const int port = service.ListeningPort();
    if (port == 0) {
      std::fprintf(stderr, "the status routes did not start\n");
    } else {
      multi.AddServer(0);
      std::printf("status routes on 127.0.0.1:%d (workers and time for a request head: %s, %s)\n",
                  port, s.get("status_threads", "default").c_str(),
                  s.get("status_request_timeout_ms", "default").c_str());

      const Figures alone = measure(port, seconds);
      print("no other client:", alone);

      SlowClients slow(port);
      slow.start();
      // Let them take their connections first.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const Figures under = measure(port, seconds);
      print("100 half-open + 100 trickling clients:", under);
      std::printf("  (the slow clients reconnected %d times, trickled %d bytes)\n",
                  slow.reconnects(), slow.bytesTrickled());
      slow.stop();

      bareConnects(port);
      bigPosts(port);

      const bool ok = under.failed == 0 && under.p99 < 1000.0;
      std::printf("p99 under the slow clients %s 1 s\n",
                  ok ? "stays under" : "DOES NOT stay under");
      status = ok ? 0 : 1;
    }
    for (cVantorServer* server : multi.Servers()) delete server;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
