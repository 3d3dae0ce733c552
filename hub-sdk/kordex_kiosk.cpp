/*
 * Sends one framed request to the card kiosk over a TCP connection opened for that call and, when
 * a card is to be issued, takes its number out of the framed answer. Both public calls clear their
 * outputs, connect and send through kioskRequest, and close the client themselves whether or not
 * that worked. Only the issuing call reads: it feeds each received piece to a FrameReader until a
 * frame is complete, the deadline passes or nothing more comes.
 */
#include "hub-sdk/kordex_kiosk.h"

#include <chrono>
#include <cstring>
#include <string>

#include "hub-sdk/kordex_command.h"
#include "hub-sdk/kordex_debug.h"
#include "hub-sdk/kordex_hub_text.h"
#include "zavt/hub_wire_format.h"
#include "zavt/tcp_client.h"
#include "zavt/u_string.h"

namespace {

using ZAVT::hubwire::kFrameEnd;
using ZAVT::hubwire::kFrameStart;

constexpr const char* kEject = "EJETAR";
constexpr const char* kIssue = "EMITIR";
constexpr const char* kCardPrefix = "CARD:";
// "CARD: " and then the number.
constexpr size_t kCardNumberOffset = 6;
// The longest accepted answer is 102 bytes with its two marks, more than one read holds, so
// FrameReader must carry a partial frame over.
constexpr int kReadChunk = 100;

std::string kioskFrame(const char* text) {
  std::string out(1, static_cast<char>(kFrameStart));
  out += text;
  out += static_cast<char>(kFrameEnd);
  return out;
}

// Connects to the kiosk and sends one request frame; false with the reason
// in the error text.
bool kioskRequest(ZAVT::TcpClient& client, const char* kioskAddress, const char* text,
             char* errorText) {
  const ZAVT::hubwire::HubAddress address =
      ZAVT::hubwire::ParseHubAddress(kioskAddress != nullptr ? kioskAddress : "");
  if (!address.valid) {
    KORDEX_SetErrorText(errorText, "INVALID KIOSK ADDRESS");
    return false;
  }
  const int port = address.port != 0 ? address.port : ZAVT::hubwire::kKioskPort;
  if (client.Connect(address.host.c_str(), port, KORDEX_SDK_KIOSK_CONNECT_TIMEOUT_MS) != 0) {
    KORDEX_SetErrorText(errorText, ("KIOSK NOT CONNECTED: " + client.LastError()).c_str());
    return false;
  }
  const std::string bytes = kioskFrame(text);
  if (client.Send(bytes.data(), static_cast<int>(bytes.size()),
                  KORDEX_SDK_KIOSK_CONNECT_TIMEOUT_MS) < 0) {
    KORDEX_SetErrorText(errorText, ("KIOSK NOT CONNECTED: " + client.LastError()).c_str());
    return false;
  }
  // The client stays open here because the issuing call still has to read from it; closing is the
  // caller's job on every path.
  KORDEX_DEBUG("kiosk %s: %s", kioskAddress, text);
  return true;
}

void clearOutputs(char* errorText, int* out) {
  if (out != nullptr) *out = 0;
  KORDEX_SetErrorText(errorText, "");
}

enum class KioskAnswer { none, card, other };

// Picks the kiosk's answer frame out of its bytes, across reads.
class FrameReader {
 public:
  // Feeds bytes; the answer once a whole frame arrived (a card's number in
  // `card`).
  KioskAnswer feed(const char* data, int size, std::string& card) {
    for (int i = 0; i < size; ++i) {
      const auto byte = static_cast<uint8_t>(data[i]);
      // A start mark inside a frame begins it anew, so the text of a broken-off frame does not run
      // into the next one.
      if (byte == kFrameStart) {
        inFrame_ = true;
        text_.clear();
      } else if (inFrame_ && byte == kFrameEnd) {
        inFrame_ = false;
        // A text shorter than the prefix, such as "CAR", also counts as another answer. "CARD:
        // 1234" passes, and its number is cut out from offset 6 as "1234".
        if (text_.compare(0, std::strlen(kCardPrefix), kCardPrefix) != 0)
          return KioskAnswer::other;
        card = text_.size() > kCardNumberOffset ? text_.substr(kCardNumberOffset) : "";
        return KioskAnswer::card;
      } else if (inFrame_) {
        // A frame longer than the kiosk ever sends is dropped whole.
        if (text_.size() >= static_cast<size_t>(KORDEX_SDK_KIOSK_FRAME_MAX))
          inFrame_ = false;
        else
          text_ += static_cast<char>(byte);
      }
    }
    return KioskAnswer::none;
  }

 private:
  // Both members last from one feed call to the next; bytes that arrive while inFrame_ is false
  // are skipped.
  bool inFrame_ = false;
  std::string text_;
};

}  // namespace

KORDEX_SDK_RESULT KORDEX_SDK_TOTEM_EjetarCartao(cKORDEX_CMD*, const char* kioskAddress,
                                                char* errorText, int* out) {
  clearOutputs(errorText, out);
  ZAVT::TcpClient client;
  const bool sent = kioskRequest(client, kioskAddress, kEject, errorText);
  client.Close();
  return sent ? KORDEX_SDK_RESULT_OK : KORDEX_SDK_RESULT_NOT_CONNECTED;
}

KORDEX_SDK_RESULT KORDEX_SDK_TOTEM_EmitirCartao(cKORDEX_CMD*, const char* kioskAddress,
                                                char* card, char* errorText, int* out) {
  clearOutputs(errorText, out);
  ZAVT::TcpClient client;
  if (!kioskRequest(client, kioskAddress, kIssue, errorText)) {
    client.Close();
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  }
  // The answer may come in pieces: read until a whole frame, the end of the
  // connection or the time-out, whichever comes first (real time).
  using Clock = std::chrono::steady_clock;
  // Fixed once before the first read, so a kiosk that sends byte by byte cannot stretch the wait:
  // each read gets only the time still left.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(KORDEX_SDK_KIOSK_REPLY_TIMEOUT_MS);
  FrameReader reader;
  std::string number;
  KioskAnswer answer = KioskAnswer::none;
  char chunk[kReadChunk];
  while (answer == KioskAnswer::none) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const int n = client.Receive(chunk, sizeof chunk, static_cast<int>(left));
    if (n <= 0) break;
    answer = reader.feed(chunk, n, number);
  }
  client.Close();
  // A frame without the card prefix ends the wait at once and gets the same result as silence;
  // `card` is not written.
  if (answer != KioskAnswer::card) {
    KORDEX_SetErrorText(errorText, "KIOSK: NO CARD");
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  }
  // The number has at most 100 - 6 = 94 characters, so it fits `card` together with its zero.
  KORDEX_CopyHubText(card, card != nullptr ? KORDEX_SDK_KIOSK_CARD_SIZE : 0, number);
  return KORDEX_SDK_RESULT_OK;
}
