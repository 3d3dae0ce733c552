/*
 * Wraps packets in checked frames, reads them back from a byte stream, and runs the conversation
 * on each connection. A frame is a start byte, a two-byte length, the packet, a two-byte CRC over
 * length and packet, and an end byte, with high bytes first. The serving loop feeds received bytes
 * to a reader of its own, so partial frames never mix between connections. The one handler is
 * shared by the connection threads and must stand parallel calls. Within a connection the reply is
 * sent before the next frame is looked at.
 */
#include "hub_command_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zavt/hub_wire_format.h"

namespace hubsim {
namespace {

using namespace ZAVT::hubwire;

}  // namespace

// The length field holds 16 bits, and FrameReader accepts only 1 to kPacketBufferSize bytes, so a
// packet must fit both. A three-byte packet becomes nine bytes.
std::string EncodeFrame(const std::string& packet) {
  std::string out;
  out += static_cast<char>(kFrameStart);
  out += static_cast<char>((packet.size() >> 8) & 0xFF);
  out += static_cast<char>(packet.size() & 0xFF);
  out += packet;
  // Skips the start byte and covers the two length bytes plus the packet, the same span that feed
  // accumulates.
  const uint16_t crc =
      Crc16(reinterpret_cast<const uint8_t*>(out.data()) + 1, packet.size() + 2);
  out += static_cast<char>(crc >> 8);
  out += static_cast<char>(crc & 0xFF);
  out += static_cast<char>(kFrameEnd);
  return out;
}

FrameReader::Result FrameReader::feed(uint8_t byte) {
  // The byte that spoils a frame is used up here; it is not tried as the start of the next one.
  auto bad = [this] {
    state_ = State::start;
    return Result::bad;
  };
  switch (state_) {
    case State::start:
      // Bytes ahead of a start byte are skipped silently and do not count as a bad frame.
      if (byte == kFrameStart) state_ = State::lengthHigh;
      return Result::more;
    case State::lengthHigh:
      lengthBytes_[0] = byte;
      state_ = State::lengthLow;
      return Result::more;
    case State::lengthLow:
      lengthBytes_[1] = byte;
      length_ = static_cast<size_t>((lengthBytes_[0] << 8) | byte);
      // Zero has to be refused here: the packet state compares sizes after appending a byte, so it
      // would never match a length of 0.
      if (length_ == 0 || length_ > kPacketBufferSize) return bad();
      crc_ = Crc16(lengthBytes_, 2);
      packet_.clear();
      state_ = State::packet;
      return Result::more;
    case State::packet:
      packet_ += static_cast<char>(byte);
      crc_ = Crc16(&byte, 1, crc_);
      if (packet_.size() == length_) state_ = State::crcHigh;
      return Result::more;
    case State::crcHigh:
      if (byte != (crc_ >> 8)) return bad();
      state_ = State::crcLow;
      return Result::more;
    case State::crcLow:
      if (byte != (crc_ & 0xFF)) return bad();
      state_ = State::end;
      return Result::more;
    case State::end:
      if (byte != kFrameEnd) return bad();
      state_ = State::start;
      return Result::frame;
  }
  return Result::more;
}

// The base is built before handler_, so the lambda captures only this and reaches handler_ when a
// connection is served.
CommandLinkListener::CommandLinkListener(Handler handler)
    : TcpServerCore([this](int fd, int number) { return serve(fd, number); }),
      handler_(std::move(handler)) {}

CommandLinkListener::~CommandLinkListener() { stop(); }

// Returns true only when the handler asked for a reset; every other ending returns false.
bool CommandLinkListener::serve(int fd, int number) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  bool reset = false;
  const std::string greeting(reinterpret_cast<const char*>(kLinkGreeting), sizeof kLinkGreeting);
  if (vantor::http::SendAll(fd, EncodeFrame(greeting))) {
    FrameReader reader;
    uint8_t chunk[4096];
    bool open = true;
    while (open) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // One read may hold several frames, or part of one. Once open is false the rest of the chunk
      // is discarded.
      for (ssize_t i = 0; i < n && open; ++i) {
        const FrameReader::Result r = reader.feed(chunk[i]);
        if (r == FrameReader::Result::more) continue;
        LinkRequest request;
        request.connection = number;
        request.badFrame = r == FrameReader::Result::bad;
        // After a bad length this is still the previous frame's packet, as the reader clears it
        // only once a length is accepted; handlers should look at badFrame first.
        request.packet = reader.packet();
        const LinkReply reply = handler_(request);
        // A bad frame or a drop wins over a reset asked for in the same reply.
        if (request.badFrame || reply.drop) {
          open = false;
        } else if (reply.reset) {
          reset = true;
          open = false;
        } else if (!vantor::http::SendAll(fd, reply.bytes)) {
          open = false;
        }
      }
    }
  }
  return reset;
}

}  // namespace hubsim
