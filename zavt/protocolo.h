#pragma once
// The hub protocol of the client library: the protocol context record and the
// calls that carry one command packet to a KORDEX hub and bring its reply
// back (wire format: zavt/hub_wire_format.h).
//
// A hub handle keeps two contexts: the transmit context holds the packet and
// the transport settings, the receive context the reply. The handle's
// command lock serialises every exchange on a pair of contexts, so the calls
// below take no lock of their own; the few words that other threads watch
// (reply complete, busy, protocol error) are read and written atomically.
#include <cstddef>
#include <cstdint>
#include <string>

// Send callback of the raw link transport: sends the context's packet.
// 0 when sent.
typedef int (*PROTOCOLO_SEND_CALLBACK)(const void* context);
// Sleep callback: pauses the calling thread for the given milliseconds.
typedef void (*PROTOCOLO_SLEEP_CALLBACK)(uint32_t ms);

// The protocol context. Callers set and read only the named fields, at the
// offsets the static_asserts below pin; the rest is the library's.
struct tpPROTOCOLO_CTX {
  uint16_t state0;                      // 0: state word, 0x1001 before an exchange
  uint16_t state2;                      // 2: state word, 0x8001 before an exchange
  uint16_t length;                      // 4: packet length (transmit) or reply length (receive)
  uint16_t word6;                       // 6: 0x2000
  uint8_t* buffer;                      // 8: packet buffer, provided by PROTOCOLO_V1_Init
  uint16_t state16;                     // 16: state word, 0x1001
  uint8_t reserved18[10];
  uint8_t byte28;                       // 28: 0
  uint8_t reserved29;
  uint16_t timeoutSec;                  // 30: reply time-out in seconds
  int32_t replyComplete;                // 32: set when a whole reply has arrived
  uint8_t reserved36[4];
  PROTOCOLO_SEND_CALLBACK send;         // 40: raw link send callback (transmit context)
  PROTOCOLO_SLEEP_CALLBACK sleep;       // 48: sleep callback
  uint8_t reserved56[24];
  int32_t busy;                         // 80: non-zero while inside an exchange
  uint8_t reserved84[4];
  void* handle;                         // 88: the hub handle while the raw link is up
  uint8_t reserved96[8];
  int32_t mode;                         // 104: 7 transmit, 5 receive
  uint8_t reserved108[8];
  int32_t protocolError;                // 116: a received frame was bad
  int32_t transport;                    // 120: 1 HTTPS web address, 0 raw link
  char webAddress[256];                 // 124: URL of the HTTPS transport
  uint8_t reserved380[4];
  void* library;                        // 384: the library's own state
  uint8_t reserved392[1152 - 392];
};

static_assert(sizeof(void*) == 8, "the context layout assumes 64-bit pointers");
static_assert(sizeof(tpPROTOCOLO_CTX) == 1152);
static_assert(offsetof(tpPROTOCOLO_CTX, state0) == 0);
static_assert(offsetof(tpPROTOCOLO_CTX, state2) == 2);
static_assert(offsetof(tpPROTOCOLO_CTX, length) == 4);
static_assert(offsetof(tpPROTOCOLO_CTX, word6) == 6);
static_assert(offsetof(tpPROTOCOLO_CTX, buffer) == 8);
static_assert(offsetof(tpPROTOCOLO_CTX, state16) == 16);
static_assert(offsetof(tpPROTOCOLO_CTX, byte28) == 28);
static_assert(offsetof(tpPROTOCOLO_CTX, timeoutSec) == 30);
static_assert(offsetof(tpPROTOCOLO_CTX, replyComplete) == 32);
static_assert(offsetof(tpPROTOCOLO_CTX, send) == 40);
static_assert(offsetof(tpPROTOCOLO_CTX, sleep) == 48);
static_assert(offsetof(tpPROTOCOLO_CTX, busy) == 80);
static_assert(offsetof(tpPROTOCOLO_CTX, handle) == 88);
static_assert(offsetof(tpPROTOCOLO_CTX, mode) == 104);
static_assert(offsetof(tpPROTOCOLO_CTX, protocolError) == 116);
static_assert(offsetof(tpPROTOCOLO_CTX, transport) == 120);
static_assert(offsetof(tpPROTOCOLO_CTX, webAddress) == 124);

// Results of PROTOCOLO_TxRx.
enum : int {
  PROTOCOLO_RESULT_ANSWERED = 0,
  PROTOCOLO_RESULT_NO_REPLY = 1,
  PROTOCOLO_RESULT_BUSY = 20,
};

// Gives the context its packet buffer (kPacketBufferSize bytes, zeroed) and
// the library's state. A context that already has them keeps them. 0.
int PROTOCOLO_V1_Init(tpPROTOCOLO_CTX* context);
// Frees what PROTOCOLO_V1_Init gave; the pointers become null. 0.
int PROTOCOLO_V1_DeInit(tpPROTOCOLO_CTX* context);

// One exchange: sends the packet of `transmit` (its length field) and puts
// the reply into the buffer and length of `reply`; `receive` gets the reply
// flags (the SDK passes its receive context for both). The reply time-out
// of `receive` bounds the exchange.
// PROTOCOLO_RESULT_ANSWERED: a reply arrived.
// PROTOCOLO_RESULT_BUSY: the hub answered that it is busy (web transport).
// PROTOCOLO_RESULT_NO_REPLY: anything else; PROTOCOLO_LastError says why.
int PROTOCOLO_TxRx(tpPROTOCOLO_CTX* transmit, tpPROTOCOLO_CTX* receive, tpPROTOCOLO_CTX* reply);

// Feeds one byte of the raw link's stream to the frame decoder of `context`.
// A whole valid frame puts its packet into the context's buffer and length
// and sets reply complete (result 1); a bad frame sets protocol error
// (result -1); otherwise 0.
int PROTOCOLO_V1_Int_Rx(tpPROTOCOLO_CTX* context, uint8_t byte);
// Drops the half-read frame of the decoder of `context`, for a raw link
// that starts a new stream; the flags and the buffer are left as they are.
void PROTOCOLO_V1_Int_Rx_Reset(tpPROTOCOLO_CTX* context);

// Frames the context's packet into `out` (room `size`); the framed length,
// or 0 when there is no packet or it does not fit.
int PROTOCOLO_V1_MountSendBuffer(const tpPROTOCOLO_CTX* context, uint8_t* out, int size);

// With `forbid`, every later exchange of `transmit` over the web address
// opens a new connection (and shakes hands again) instead of keeping one
// alive; for measurements.
void PROTOCOLO_SetForbidReuse(tpPROTOCOLO_CTX* transmit, bool forbid);

// Why the last exchange of `transmit` brought no reply ("" after a reply).
std::string PROTOCOLO_LastError(const tpPROTOCOLO_CTX* transmit);
// Whether the last exchange of `transmit` sent its packet, whole or in
// part (always after a reply): when no reply came, the peer may have it
// and act on it all the same. False when it never left (no connection, a
// failed handshake, a link that could not take it).
bool PROTOCOLO_LastRequestSent(const tpPROTOCOLO_CTX* transmit);
