#pragma once
// The wire format between the server and a KORDEX hub, written down once for
// both sides: the hub SDK with its protocol library, and the hub simulator
// that every SDK test talks to.
//
// Command transport (the one a hub handle selects at start):
//   POST https://<host>[:<port>]/cws/kordex/OldProtocol.ZAVT?clienteid=<id>
//   Content-Type: application/octet-stream
//   body: the command packet, exactly as laid out below.
// Reply:
//   200 with the reply packet as the body: the hub answered.
//   503: the hub is busy; the caller may send the packet again later.
//   Anything else is "no reply": a refused, reset or timed-out connection, a
//   TLS failure (the hub's certificate is verified against the hubs' CA file,
//   setting `hub_ca_file`; there is no unverified fallback), another status,
//   or a body shorter than kMinReplyLength or longer than the reply buffer.
//   The reply time-out of the exchange covers all of it: connection, TLS
//   handshake, request and reply. Connections are kept alive between
//   exchanges.
//
// Command packet (multi-byte numbers big-endian):
//   byte 0      group letter ('E','U','M','B','C','F','G','R','D','P')
//   byte 1      command character within the group
//   byte 2      0, or a command-specific byte
//   byte 3      selector, or 0
//   bytes 4-7   first 32-bit argument (an id, -1 for all), where there is one
//   bytes 8..   command-specific payload
// Two commands are only their first two bytes: the hub ping 'C','2' and the
// database connection details 'D','2'.
// Reply packet:
//   bytes 0-2   the hub's echo of the command (byte 2 may carry a value)
//   byte 3      the hub's status: 0 success; other values per command
//   bytes 4..   data: 32-bit numbers big-endian, texts zero-terminated
//
// Framed form (the raw TCP command link carries packets in frames; the
// HTTPS transport carries them bare; the event channel has frames of its
// own, below):
//   0x02, length (16-bit big-endian, of the packet, 1 to kPacketBufferSize),
//   the packet, CRC-16/CCITT-FALSE of the length bytes and the packet
//   (16-bit big-endian), 0x03.
// A receiver skips bytes before a 0x02; a frame with a bad length, check or
// end byte is a protocol error.
//
// Raw TCP command link (port kCommandLinkPort, plain TCP):
//   The hub speaks first: right after it accepts a connection it sends one
//   frame, the greeting, whose packet is kLinkGreeting ("ZAV" and a status
//   byte 0). The client counts the link as up once a whole frame has
//   arrived; when the first bytes it reads are not a whole frame it closes
//   the link.
//   Then the client sends each command packet in one frame and the hub
//   answers with the reply packet in one frame, one exchange at a time.
//   The SDK builds a frame in 2048 bytes, so a command packet on this link
//   is at most 2042 bytes; a longer one is not sent.
//   There is no busy answer on this link (HTTP 503 belongs to the HTTPS
//   transport); a hub that is busy answers with its status byte
//   kStatusBusy. A frame that fails its check makes the client close the
//   link; the hub closes it on a frame it cannot read.
//
// Event channel (port kEventChannelPort, plain TCP, the client connects):
//   The hub sends each event as one frame: kEventStart (0x01), the event
//   text, kEventEnd (0x03). The text is a list of pieces separated by
//   kEventSeparator (0x02); piece 0 precedes the first separator. Texts are
//   Latin-1. Bytes outside a frame mean nothing; a 0x01 inside a frame
//   starts it again. A receiver keeps at most kEventTextMax bytes of text
//   and drops a longer frame whole.
//   After silence the client sends the keep-alive kEventKeepAlive
//   (0x01 'p' 'i' 'n' 'g' 0x02 0x03); the hub sends nothing back for it.
//
// Hub file service (the history files that master hubs upload to the hub),
// on the HTTPS listener of the command transport, same host and port:
//   GET    https://<host>[:<port>]/cws/kordex/Upload.ZAVT?getlist=1
//          -> {"ret": <number>, "count": <number>, "data": [{"fname": "<name>"}, ...]}
//   GET    .../cws/kordex/Upload.ZAVT?fname=<name>
//          -> the file: a history envelope (JSON) holding "dtsend" as a text
//   DELETE .../cws/kordex/Upload.ZAVT?fname=<name>
//          -> removes the file (a 2xx reply); the reply's body means nothing
// Every request carries the header "clienteid" with the client id in
// decimal; the hub answers 400 to a request without it. The name in the
// query is percent-encoded: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
//
// Card-dispenser kiosk (port kKioskPort unless the kiosk's own address names
// one, plain TCP, the client connects): the client sends one request frame,
// 0x02 (kFrameStart), the text, 0x03 (kFrameEnd): "EMITIR" (issue a card) or
// "EJETAR" (eject the card in the mouth). The kiosk answers "EMITIR" with a
// frame "CARD: <number>" once the card is out, or a frame of another text
// when it has none; it does not answer "EJETAR". Texts are Latin-1.
//
// Hub address: "<host>" or "<host>:<port>" (an IPv6 host in brackets). The
// port applies to the HTTPS command transport only (default 443); the command
// link, the event channel, the card-dispenser kiosk and the event bus use the
// bare host with their own ports.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ZAVT::hubwire {

inline constexpr const char* kCommandPath = "/cws/kordex/OldProtocol.ZAVT";
inline constexpr const char* kClientIdKey = "clienteid";
inline constexpr const char* kFileServicePath = "/cws/kordex/Upload.ZAVT";
inline constexpr const char* kFileListQuery = "getlist=1";
inline constexpr const char* kFileNameKey = "fname";
inline constexpr const char* kContentType = "application/octet-stream";

inline constexpr long kHttpAnswered = 200;
inline constexpr long kHttpBusy = 503;

// A reply must hold at least the echo and the status byte.
inline constexpr size_t kMinReplyLength = 4;
// Room of a protocol context's packet buffer: the largest packet or reply
// the SDK exchanges (file chunks of 1024 bytes, module lists of up to 8 KiB)
// fits with margin.
inline constexpr size_t kPacketBufferSize = 16384;

inline constexpr uint16_t kDefaultHttpsPort = 443;
inline constexpr uint16_t kCommandLinkPort = 1003;
inline constexpr uint16_t kEventChannelPort = 1005;
inline constexpr uint16_t kThirdPort = 1006;
inline constexpr uint16_t kKioskPort = 1010;
inline constexpr uint16_t kEventBusPort = 8080;

// Status byte the hub answers an unknown command with.
inline constexpr uint8_t kStatusUnknownCommand = 0xFF;

// The hub's busy status byte, for the commands that retry on it.
inline constexpr uint8_t kStatusBusy = 20;

// Packet of the command link's greeting frame.
inline constexpr uint8_t kLinkGreeting[4] = {'Z', 'A', 'V', 0};

// Frame bytes of the framed form.
inline constexpr uint8_t kFrameStart = 0x02;
inline constexpr uint8_t kFrameEnd = 0x03;
// Start byte, two length bytes, two CRC bytes and the end byte.
inline constexpr size_t kFrameOverhead = 6;

// Event channel frames.
inline constexpr uint8_t kEventStart = 0x01;
inline constexpr uint8_t kEventSeparator = 0x02;
inline constexpr uint8_t kEventEnd = 0x03;
inline constexpr size_t kEventTextMax = 4095;
inline constexpr uint8_t kEventKeepAlive[7] = {0x01, 'p', 'i', 'n', 'g', 0x02, 0x03};

struct HubAddress {
  bool valid = false;
  std::string host;   // bare host: name, dotted address or IPv6 without brackets
  uint16_t port = 0;  // 0 when the address names none
  // The port of the HTTPS command transport.
  uint16_t httpsPort() const { return port != 0 ? port : kDefaultHttpsPort; }
};

// Splits a hub address. Only host-name characters, dots, hyphens, and an
// IPv6 literal in brackets are accepted, so that an address from the
// configuration can never change the path or query of a URL; a port must be
// 1 to 65535. Anything else gives valid == false.
HubAddress ParseHubAddress(std::string_view text);

// The command transport's URL for a hub address and a client id; empty when
// the address is not valid.
std::string CommandUrl(std::string_view hubAddress, int clientId);

// The file service's URLs for a hub address: the list, and one file by
// name (percent-encoded here); empty when the address is not valid.
std::string FileListUrl(std::string_view hubAddress);
std::string FileUrl(std::string_view hubAddress, std::string_view name);

// Every byte of `text` but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string PercentEncode(std::string_view text);

// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF), the frame check.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0xFFFF);

}  // namespace ZAVT::hubwire
