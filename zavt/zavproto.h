#pragma once
// The event bus's packet codec, written down once for both peers: the
// server's event-bus client (zavt/events_client.h) and the fake event bus
// that tests and the demo run (tools/eventbus).
//
// Wire form of the event bus (plain TCP, port kEventBusPort of
// zavt/hub_wire_format.h unless the installation says otherwise):
//   1. Greeting, as bare texts (no frame):
//        client: "CEVENTSJSON"            (JSON mode)
//        bus:    "WHO ARE YOU?\n"
//        client: the identity, one JSON object on one line (the form of
//                ZavprotoJsonText below):
//                {"clientid": N, "gid": "…", "loginid": "…", "name": "…", "subclients": […]}
//        bus:    "WELCOME\n"
//      or, in plain mode, the client sends "CEVENTS" and nothing is awaited.
//      The client needs each reply of the bus to arrive as one read and to
//      match byte for byte, newline included.
//   2. Then packets, both ways, each in one frame:
//        4 bytes   N, the length of the data (unsigned, big-endian)
//        N bytes   the data: UTF-8 JSON text
//      N = 0 is a packet without data. N above kZavprotoMaxData is a
//      protocol error: the receiver closes the connection without reading
//      (or allocating) the announced data.
//   Messages the client publishes are objects {"topic", "msg"[, "to_gid",
//   "to_who"]}.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ZAVT {

constexpr size_t kZavprotoHeaderBytes = 4;
// Largest data a packet may announce: 1 MiB, far above any message of the
// suite, low enough that a corrupt or hostile length cannot make a peer
// allocate without bound.
constexpr uint32_t kZavprotoMaxData = 1024 * 1024;

// The greeting texts.
inline constexpr std::string_view kEventBusHelloJson = "CEVENTSJSON";
inline constexpr std::string_view kEventBusHelloPlain = "CEVENTS";
inline constexpr std::string_view kEventBusWhoAreYou = "WHO ARE YOU?\n";
inline constexpr std::string_view kEventBusWelcome = "WELCOME\n";

// One frame carrying `data` (the caller keeps data within kZavprotoMaxData).
std::string ZavprotoFrame(std::string_view data);
// JSON as the bus carries it: the one-line form of zavt/one_line_json.h.
std::string ZavprotoJsonText(const nlohmann::json& value);

// One received packet: `data` holds exactly `len` bytes (none for a packet
// without data).
struct zavproto_packet {
  std::string data;
  uint32_t len = 0;
};

// Packs outgoing packets into a transmit buffer, and cuts incoming bytes
// into packets. Not thread-safe: each side of a connection keeps its own, or
// guards it.
class zavproto {
 public:
  // Transmit side: the buffer holds the last packed frame.
  void json_pack(const nlohmann::json& message);
  void pack(std::string_view data);
  const char* TxBufferData() const { return tx_.data(); }
  int txBufferLen() const { return static_cast<int>(tx_.size()); }

  // Receive side.
  // Appends `count` received bytes. Ignored once the stream has failed.
  void receivePacket(const void* bytes, int count);
  // Cuts every complete packet out of the bytes received so far. Returns the
  // number of packets waiting, or -1 when the stream failed (an announced
  // length above kZavprotoMaxData; Error() says so): the stream cannot be
  // read any further, and the connection should be closed.
  int ProcessReceivePackets();
  // Packets waiting to be taken.
  int ReceiveDataCount() const { return static_cast<int>(ready_.size()); }
  // Takes the oldest waiting packet (null when none); hand it back with
  // freeRecvData, which keeps its storage for the next packet.
  std::unique_ptr<zavproto_packet> getRecvData();
  void freeRecvData(std::unique_ptr<zavproto_packet> packet);

  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }
  // Bytes of a packet not yet complete.
  size_t PendingBytes() const { return rx_.size(); }
  // Forgets everything received (a new connection).
  void ResetReceive();

 private:
  std::string tx_;
  std::string rx_;
  std::deque<std::unique_ptr<zavproto_packet>> ready_;
  std::unique_ptr<zavproto_packet> spare_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace ZAVT
