#include "zavt/tcp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

// A loopback listener that accepts one connection at a time on its own
// thread and runs `session` on it.
class Listener {
 public:
  explicit Listener(std::function<void(int)> session) : session_(std::move(session)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        session_(c);
        close(c);
      }
    });
  }
  ~Listener() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::function<void(int)> session_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string readAll(int fd, size_t want) {
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(TcpClient, ExchangesFramesWithALoopbackPeer) {
  const std::string big(3 * 1024 * 1024, 'k');  // more than one socket buffer
  std::atomic<bool> peerGotAll{false};
  std::atomic<bool> mayClose{false};
  Listener peer([&](int c) {
    peerGotAll = readAll(c, 5 + big.size()) == "\x01" "PING" + big;
    send(c, "\x01PONG\x03", 6, 0);
    vantor::test::waitFor([&] { return mayClose.load(); });
  });

  ZAVT::TcpClient client;
  EXPECT_FALSE(client.Connected());
  ASSERT_EQ(client.Connect("127.0.0.1", peer.port(), 5000), 0) << client.LastError();
  EXPECT_TRUE(client.Connected());
  EXPECT_GE(client.Socket(), 0);
  EXPECT_EQ(client.SetNoDelay(true), 0);
  EXPECT_EQ(client.SetBlocking(true), 0);

  // Nothing sent yet by the peer: a read without waiting finds nothing.
  char buf[64];
  EXPECT_EQ(client.Receive(buf, sizeof buf, 0), 0);

  std::string frame = "\x01" "PING" + big;
  EXPECT_EQ(client.Send(frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
  int n = client.Receive(buf, sizeof buf, 5000);
  ASSERT_EQ(n, 6);
  EXPECT_EQ(std::string(buf, 6), "\x01PONG\x03");
  EXPECT_TRUE(peerGotAll.load());

  // The peer closes: the read reports it and the client is closed.
  mayClose = true;
  EXPECT_EQ(client.Receive(buf, sizeof buf, -1), -1);
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.Socket(), -1);
  EXPECT_EQ(client.Send("x", 1), -1);
  EXPECT_EQ(client.Receive(buf, sizeof buf, 0), -1);
}

TEST(TcpClient, ConnectFailuresCarryAReason) {
  // A port that nobody listens on: bind one, read its number, close it.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  int freePort = ntohs(a.sin_port);
  close(probe);

  ZAVT::TcpClient client;
  EXPECT_EQ(client.Connect("127.0.0.1", freePort, 2000), 1);
  EXPECT_NE(client.LastError().find("cannot connect"), std::string::npos) << client.LastError();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.Connect("", 80, 100), 1);
  EXPECT_EQ(client.Connect("127.0.0.1", 0, 100), 1);
  EXPECT_EQ(client.Connect("no-such-host.invalid", 80, 100), 1);
  EXPECT_NE(client.LastError().find("resolve"), std::string::npos) << client.LastError();
}

TEST(TcpClient, CloseFromAnotherThreadEndsABlockedRead) {
  std::atomic<bool> done{false};
  Listener peer([&](int) { vantor::test::waitFor([&] { return done.load(); }); });
  ZAVT::TcpClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", peer.port(), 5000), 0) << client.LastError();
  int raw = client.Socket();

  // A keep-alive through the raw socket, as another thread sends it.
  EXPECT_EQ(u_tcp_send(raw, "k", 1), 1);

  std::atomic<int> result{99};
  std::thread reader([&] {
    char buf[16];
    result = client.Receive(buf, sizeof buf, -1);
  });
  // Closing the link from outside only shuts the socket down; the reader
  // sees the end and the client closes its own descriptor.
  EXPECT_EQ(u_tcp_close(raw), 0);
  reader.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_FALSE(client.Connected());
  done = true;
  EXPECT_EQ(u_tcp_send(-1, "k", 1), -1);
  EXPECT_EQ(u_tcp_close(-1), -1);
}

TEST(TcpClient, SendWaitTimesOutOrFailsWithoutClosingTheSocket) {
  std::atomic<bool> peerMayRead{false};
  std::atomic<bool> done{false};
  Listener peer([&](int c) {
    // Takes nothing until told, then closes.
    vantor::test::waitFor([&] { return peerMayRead.load(); });
    close(c);
    vantor::test::waitFor([&] { return done.load(); });
  });
  ZAVT::TcpClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", peer.port(), 5000), 0) << client.LastError();
  const int raw = client.Socket();

  // Far more than the socket buffers hold: the peer does not take it in time.
  const std::string big(64 * 1024 * 1024, 'b');
  errno = 0;
  EXPECT_EQ(u_tcp_send_wait(raw, big.data(), static_cast<int>(big.size()), 200), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(client.Socket(), raw);

  // The peer is gone: the send fails (without SIGPIPE ending this process)
  // and the socket is still the client's to close.
  peerMayRead = true;
  EXPECT_TRUE(vantor::test::waitFor([&] {
    return u_tcp_send_wait(raw, "x", 1, 200) == -1 && errno != ETIMEDOUT;
  }));
  EXPECT_EQ(client.Socket(), raw);
  EXPECT_EQ(u_tcp_send_wait(-1, "x", 1, 200), -1);
  client.Close();
  done = true;
}

}  // namespace
