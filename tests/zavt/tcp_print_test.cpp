/*
 * Checks formatted printing to a channel, which is either the console, written to standard output,
 * or a socket descriptor.
 */
#include "zavt/tcp_print.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

TEST(TcpPrint, ConsoleChannelWritesTheBytesUnchanged) {
  ::testing::internal::CaptureStdout();
  const int n = u_tcp_fprintf(kConsoleChannel, "\r\nUSUARIOS:\t\t%d %s", 12, "a\xE7\xC3\xA3o");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\r\nUSUARIOS:\t\t12 a\xE7\xC3\xA3o");
  EXPECT_EQ(n, static_cast<int>(out.size()));
}

TEST(TcpPrint, OtherChannelsAreSockets) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string got;
  // Drains the other end while the long text is sent, since a full socket buffer would block the
  // sender; the shutdown below ends its loop.
  std::thread reader([&] {
    char buffer[8192];
    ssize_t r;
    while ((r = read(pair[1], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(r));
  });
  const std::string longText(300000, 'x');  // more than one send takes
  // 300000 characters plus "|7" make 300002.
  EXPECT_EQ(u_tcp_fprintf(pair[0], "%s|%d", longText.c_str(), 7), 300002);
  shutdown(pair[0], SHUT_WR);
  reader.join();
  EXPECT_EQ(got, longText + "|7");
  close(pair[1]);
  // A closed peer must give -1, not a SIGPIPE that ends the process.
  EXPECT_EQ(u_tcp_fprintf(pair[0], "the peer is gone"), -1);
  close(pair[0]);
}

}  // namespace
