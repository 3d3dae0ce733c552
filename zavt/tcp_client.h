#pragma once
// A plain blocking TCP client, and the two C-style calls that work on its
// raw socket from other threads (a keep-alive sender, a link closer).
//
// Time-outs here are real time, not time-seam time: they bound how long a
// remote peer may take, which a scaled test clock must not shorten.
//
// One thread drives a client at a time; another thread may only use the
// raw socket through u_tcp_send.
#include <atomic>
#include <string>

namespace ZAVT {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Connects to host:port (a name or an address), waiting at most
  // `timeoutMs`. Closes any earlier connection first. 0 on success; 1 on
  // failure with the reason in LastError().
  int Connect(const char* host, int port, int timeoutMs);

  // Sends all `length` bytes, waiting at most `timeoutMs` for the peer to
  // take them. Returns `length`, or -1 on failure (the connection is then
  // closed).
  int Send(const void* data, int length, int timeoutMs = 10000);

  // Reads what is available, up to `size` bytes. Waits at most `timeoutMs`
  // for the first byte (0: does not wait; below 0: waits until data or the
  // end of the connection). Returns the count read, 0 when nothing came in
  // time, or -1 when the peer closed the connection or it failed (it is
  // then closed here).
  int Receive(void* buffer, int size, int timeoutMs);

  // Latency over throughput for small command frames.
  int SetNoDelay(bool on);
  // Switches the socket between blocking and non-blocking use.
  int SetBlocking(bool on);

  void Close();
  bool Connected() const { return connected_.load(); }
  int Socket() const { return fd_.load(); }  // -1 when closed
  const std::string& LastError() const { return error_; }

 private:
  void fail(const std::string& what);

  std::atomic<int> fd_{-1};
  std::atomic<bool> connected_{false};
  std::string error_;  // written by the driving thread only
};

}  // namespace ZAVT

// Sends all bytes on a connected socket without raising SIGPIPE; returns
// the count sent or -1.
int u_tcp_send(int socket, const void* data, int length);
// Sends all bytes on a connected socket without raising SIGPIPE, waiting at
// most `timeoutMs` for the peer to take them. Returns the count sent, or -1
// with errno set (ETIMEDOUT when the peer took too long). Never closes the
// socket, so a thread that does not own it may send on it.
int u_tcp_send_wait(int socket, const void* data, int length, int timeoutMs);
// Ends the connection of the socket; 0, or -1 for a bad descriptor. A
// socket that a TcpClient owns is only shut down: its reader sees the end
// and the client closes the descriptor itself. Any other socket is closed.
int u_tcp_close(int socket);
