#pragma once
// The simulated hub's raw TCP command link (wire format:
// zavt/hub_wire_format.h): plain TCP on one IPv4 address, one thread per
// connection. Each connection is greeted with the greeting frame; then every
// command frame read is passed to the handler and what it returns is written
// back.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tools/http/tcp_server_core.h"

namespace hubsim {

struct LinkRequest {
  std::string packet;  // the frame's packet
  int connection = 0;  // 1 for the first connection accepted, then 2, ...
  // A frame the hub cannot read (bad length, check or end byte): the
  // connection is closed whatever the handler answers.
  bool badFrame = false;
};

struct LinkReply {
  std::string bytes;   // written as they are: a frame, or a spoilt one
  bool drop = false;   // close the connection without writing
  bool reset = false;  // reset the connection (TCP RST) without writing
};

// The framed form of a packet.
std::string EncodeFrame(const std::string& packet);

// Reads frames from a byte stream.
class FrameReader {
 public:
  enum class Result { more, frame, bad };
  // Feeds one byte; `frame` when a whole frame ended with it (its packet in
  // packet()), `bad` when the frame cannot be read (the reader starts over).
  Result feed(uint8_t byte);
  const std::string& packet() const { return packet_; }

 private:
  enum class State { start, lengthHigh, lengthLow, packet, crcHigh, crcLow, end };
  State state_ = State::start;
  uint8_t lengthBytes_[2] = {0, 0};
  size_t length_ = 0;
  uint16_t crc_ = 0;
  std::string packet_;
};

// Started, stopped and its connections dropped as the TCP core it is
// (tools/http/tcp_server_core.h).
class CommandLinkListener : public vantor::http::TcpServerCore {
 public:
  // Called on the connection's thread; connections are served in parallel.
  using Handler = std::function<LinkReply(const LinkRequest&)>;

  explicit CommandLinkListener(Handler handler);
  // Stops the core first, so its threads end before the members they use go.
  ~CommandLinkListener();

 private:
  bool serve(int fd, int number);

  Handler handler_;
};

}  // namespace hubsim
