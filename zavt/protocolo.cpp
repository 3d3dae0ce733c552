/*
 * Carries one command packet to a hub and brings its reply back, over an HTTP POST or over a
 * framed byte link. PROTOCOLO_TxRx checks the contexts, clears the reply flags and lets the
 * transmit context's transport pick the path. On the web path the reply is copied out of the
 * response; on the link path the calling thread polls flags that PROTOCOLO_V1_Int_Rx sets while
 * another thread feeds it bytes. PROTOCOLO_V1_Init must come first, since the error text, the
 * connection and the decoder state live in the object it allocates.
 */
#include "zavt/protocolo.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "zavt/http_client.h"
#include "zavt/hub_wire_format.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace {

using namespace ZAVT::hubwire;

// Default reply time-out when a context carries none.
constexpr uint16_t kDefaultTimeoutSec = 5;

// Names the part of the frame the next byte belongs to; length and CRC both travel high byte
// first.
enum class RxState { start, lengthHigh, lengthLow, packet, crcHigh, crcLow, end };

// What the library keeps per context behind its `library` pointer.
struct LibraryState {
  std::unique_ptr<ZAVT::HttpClient> http;  // transmit side: the kept-alive connection
  std::string lastError;
  bool requestSent = false;  // the last exchange's packet went out
  bool forbidReuse = false;  // a new connection per exchange
  // Frame decoder of the raw link (receive side).
  RxState rx = RxState::start;
  uint16_t rxLength = 0;
  uint16_t rxCount = 0;
  uint16_t rxCrc = 0;
  uint8_t lengthBytes[2] = {0, 0};
};

// Null until PROTOCOLO_V1_Init and again after DeInit; the context itself must not be null.
LibraryState* state(const tpPROTOCOLO_CTX* c) { return static_cast<LibraryState*>(c->library); }

// The flags other threads watch.
std::atomic_ref<int32_t> flag(int32_t& word) { return std::atomic_ref<int32_t>(word); }

void setError(tpPROTOCOLO_CTX* transmit, std::string text) {
  if (LibraryState* s = state(transmit)) s->lastError = std::move(text);
}

void setSent(tpPROTOCOLO_CTX* transmit, bool sent) {
  if (LibraryState* s = state(transmit)) s->requestSent = sent;
}

// Fills buffer and length before raising the flags, so a thread that sees replyComplete set also
// sees the whole reply. Nothing is bounded here: size must not exceed the reply buffer.
void deliver(tpPROTOCOLO_CTX* receive, tpPROTOCOLO_CTX* reply, const uint8_t* data, size_t size) {
  std::memcpy(reply->buffer, data, size);
  reply->length = static_cast<uint16_t>(size);
  flag(reply->replyComplete).store(1);
  flag(receive->replyComplete).store(1);
}

int exchangeWeb(tpPROTOCOLO_CTX* transmit, tpPROTOCOLO_CTX* receive, tpPROTOCOLO_CTX* reply) {
  LibraryState* s = state(transmit);
  // A length equal to the array size means the address has no terminator; it is refused like an
  // empty one.
  const size_t end = strnlen(transmit->webAddress, sizeof transmit->webAddress);
  if (end == 0 || end == sizeof transmit->webAddress) {
    setError(transmit, "no web address");
    return PROTOCOLO_RESULT_NO_REPLY;
  }
  if (!s->http) s->http = std::make_unique<ZAVT::HttpClient>();
  const std::string caFile = vantor::Settings::instance().get("hub_ca_file");
  s->http->SetCaFile(caFile);
  s->http->SetForbidReuse(s->forbidReuse);
  const long timeoutMs =
      1000L * (receive->timeoutSec != 0 ? receive->timeoutSec : kDefaultTimeoutSec);
  s->http->SetTimeoutMs(timeoutMs);
  s->http->SetConnectTimeoutMs(timeoutMs);

  const std::string body(reinterpret_cast<const char*>(transmit->buffer), transmit->length);
  ZAVT::HttpResponse r =
      s->http->Post(std::string(transmit->webAddress, end), body, kContentType);
  // An answer proves the packet went out, even if the client did not flag it as sent.
  setSent(transmit, r.requestSent || r.answered());
  if (r.status == kHttpAnswered) {
    // Checked before the copy: a larger body would overrun the reply buffer, and one under the
    // minimum does not count as a reply.
    if (r.body.size() < kMinReplyLength || r.body.size() > kPacketBufferSize) {
      setError(transmit, "reply of " + std::to_string(r.body.size()) + " bytes");
      return PROTOCOLO_RESULT_NO_REPLY;
    }
    deliver(receive, reply, reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
    return PROTOCOLO_RESULT_ANSWERED;
  }
  if (r.status == kHttpBusy) {
    setError(transmit, "busy");
    return PROTOCOLO_RESULT_BUSY;
  }
  setError(transmit, r.answered() ? "HTTP status " + std::to_string(r.status) : r.error);
  return PROTOCOLO_RESULT_NO_REPLY;
}

int exchangeLink(tpPROTOCOLO_CTX* transmit, tpPROTOCOLO_CTX* receive, tpPROTOCOLO_CTX* reply) {
  if (transmit->send == nullptr) {
    setError(transmit, "no send callback");
    return PROTOCOLO_RESULT_NO_REPLY;
  }
  // Cleared before sending, because the reader thread may decode the answer before the send
  // callback returns.
  flag(receive->protocolError).store(0);
  if (transmit->send(transmit) != 0) {
    setError(transmit, "not sent");
    return PROTOCOLO_RESULT_NO_REPLY;
  }
  setSent(transmit, true);
  // The reader of the link feeds PROTOCOLO_V1_Int_Rx on its own thread; the
  // wait for its reply is network time, so its bound is real time.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::seconds(receive->timeoutSec != 0 ? receive->timeoutSec : kDefaultTimeoutSec);
  while (flag(receive->replyComplete).load() == 0) {
    if (flag(receive->protocolError).load() != 0) {
      setError(transmit, "bad frame");
      return PROTOCOLO_RESULT_NO_REPLY;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      setError(transmit, "no reply within the time-out");
      return PROTOCOLO_RESULT_NO_REPLY;
    }
    if (transmit->sleep != nullptr)
      transmit->sleep(1);
    else
      vantor::timeseam::sleepMs(1);
  }
  if (receive->length < kMinReplyLength) {
    setError(transmit, "reply of " + std::to_string(receive->length) + " bytes");
    return PROTOCOLO_RESULT_NO_REPLY;
  }
  // The decoder wrote into the buffer of `receive`, so a copy is needed only when `reply` is
  // another context.
  if (reply != receive) deliver(receive, reply, receive->buffer, receive->length);
  return PROTOCOLO_RESULT_ANSWERED;
}

}  // namespace

int PROTOCOLO_V1_Init(tpPROTOCOLO_CTX* context) {
  if (context == nullptr) return 1;
  // Both pointers are read here, so the record must be zeroed or initialised earlier; a garbage
  // pointer would be kept as if it were a buffer.
  if (context->buffer == nullptr) context->buffer = new uint8_t[kPacketBufferSize]();
  if (context->library == nullptr) context->library = new LibraryState;
  return 0;
}

int PROTOCOLO_V1_DeInit(tpPROTOCOLO_CTX* context) {
  if (context == nullptr) return 1;
  // No exchange or reader thread may still be using the context, as both work through the pointers
  // freed here. Deleting the state also destroys its HTTP client.
  delete[] context->buffer;
  context->buffer = nullptr;
  delete state(context);
  context->library = nullptr;
  return 0;
}

int PROTOCOLO_TxRx(tpPROTOCOLO_CTX* transmit, tpPROTOCOLO_CTX* receive, tpPROTOCOLO_CTX* reply) {
  if (transmit == nullptr || receive == nullptr || reply == nullptr) return PROTOCOLO_RESULT_NO_REPLY;
  if (transmit->buffer == nullptr || reply->buffer == nullptr || state(transmit) == nullptr) {
    setError(transmit, "context not initialised");
    return PROTOCOLO_RESULT_NO_REPLY;
  }
  if (transmit->length == 0 || transmit->length > kPacketBufferSize) {
    setError(transmit, "packet of " + std::to_string(transmit->length) + " bytes");
    return PROTOCOLO_RESULT_NO_REPLY;
  }
  flag(transmit->busy).store(1);
  // Cleared before the packet leaves; a flag left from the last exchange would end the link wait
  // at once with the old reply.
  flag(receive->replyComplete).store(0);
  flag(reply->replyComplete).store(0);
  setError(transmit, "");
  setSent(transmit, false);
  const int result = transmit->transport == 1 ? exchangeWeb(transmit, receive, reply)
                                              : exchangeLink(transmit, receive, reply);
  flag(transmit->busy).store(0);
  return result;
}

int PROTOCOLO_V1_Int_Rx(tpPROTOCOLO_CTX* context, uint8_t byte) {
  if (context == nullptr || context->buffer == nullptr || state(context) == nullptr) return -1;
  LibraryState& s = *state(context);
  // After a bad frame the search for a start mark resumes with the next byte; the byte that failed
  // is not looked at again.
  auto fail = [&] {
    s.rx = RxState::start;
    flag(context->protocolError).store(1);
    return -1;
  };
  switch (s.rx) {
    case RxState::start:
      if (byte == kFrameStart) s.rx = RxState::lengthHigh;  // bytes between frames are noise
      return 0;
    case RxState::lengthHigh:
      s.lengthBytes[0] = byte;
      s.rx = RxState::lengthLow;
      return 0;
    case RxState::lengthLow:
      s.lengthBytes[1] = byte;
      // High byte first: 0x01 then 0x2C gives 300. The bound below is what keeps the packet state
      // inside the buffer.
      s.rxLength = static_cast<uint16_t>((s.lengthBytes[0] << 8) | byte);
      if (s.rxLength == 0 || s.rxLength > kPacketBufferSize) return fail();
      s.rxCount = 0;
      s.rxCrc = Crc16(s.lengthBytes, 2);
      s.rx = RxState::packet;
      return 0;
    case RxState::packet:
      // Bytes land in the buffer before the CRC is known, so its content counts only once
      // replyComplete is set.
      context->buffer[s.rxCount++] = byte;
      s.rxCrc = Crc16(&byte, 1, s.rxCrc);
      if (s.rxCount == s.rxLength) s.rx = RxState::crcHigh;
      return 0;
    case RxState::crcHigh:
      if (byte != (s.rxCrc >> 8)) return fail();
      s.rx = RxState::crcLow;
      return 0;
    case RxState::crcLow:
      if (byte != (s.rxCrc & 0xFF)) return fail();
      s.rx = RxState::end;
      return 0;
    case RxState::end:
      if (byte != kFrameEnd) return fail();
      s.rx = RxState::start;
      // Stored before the flag, because the waiting thread reads the length as soon as
      // replyComplete turns 1.
      context->length = s.rxLength;
      flag(context->replyComplete).store(1);
      return 1;
  }
  return 0;
}

void PROTOCOLO_V1_Int_Rx_Reset(tpPROTOCOLO_CTX* context) {
  if (context != nullptr && state(context) != nullptr) state(context)->rx = RxState::start;
}

int PROTOCOLO_V1_MountSendBuffer(const tpPROTOCOLO_CTX* context, uint8_t* out, int size) {
  if (context == nullptr || out == nullptr || context->buffer == nullptr) return 0;
  const size_t length = context->length;
  if (length == 0 || length > kPacketBufferSize || size < 0 ||
      length + kFrameOverhead > static_cast<size_t>(size))
    return 0;
  out[0] = kFrameStart;
  out[1] = static_cast<uint8_t>(length >> 8);
  out[2] = static_cast<uint8_t>(length & 0xFF);
  std::memcpy(out + 3, context->buffer, length);
  // Covers the two length bytes and the packet but not the start mark, the same span the decoder
  // sums. A 10-byte packet has its CRC at out[13] and out[14] and the end mark at out[15].
  const uint16_t crc = Crc16(out + 1, length + 2);
  out[3 + length] = static_cast<uint8_t>(crc >> 8);
  out[4 + length] = static_cast<uint8_t>(crc & 0xFF);
  out[5 + length] = kFrameEnd;
  return static_cast<int>(length + kFrameOverhead);
}

void PROTOCOLO_SetForbidReuse(tpPROTOCOLO_CTX* transmit, bool forbid) {
  if (transmit != nullptr && state(transmit) != nullptr) state(transmit)->forbidReuse = forbid;
}

std::string PROTOCOLO_LastError(const tpPROTOCOLO_CTX* transmit) {
  if (transmit == nullptr || state(transmit) == nullptr) return {};
  return state(transmit)->lastError;
}

bool PROTOCOLO_LastRequestSent(const tpPROTOCOLO_CTX* transmit) {
  return transmit != nullptr && state(transmit) != nullptr && state(transmit)->requestSent;
}
