#pragma once
// The common shape of the device, code, message and stored-event commands:
// take the command lock, exchange one packet, read the reply while the lock
// is still held, release. Each command only says how its packet is built and
// what its reply means.
#include <functional>

#include "hub-sdk/kordex_command.h"

// Reads an answered reply into the caller's outputs; its result is the
// command's.
using KORDEX_READ_REPLY = std::function<KORDEX_SDK_RESULT(const KORDEX_REPLY& reply)>;

// Texts the commands write into a caller's error text.
inline constexpr const char* KORDEX_TEXT_NOT_CONNECTED = "KORDEX NOT CONNECTED";
inline constexpr const char* KORDEX_TEXT_NOT_ANSWERED = "KORDEX not answered!";

// Writes an output the caller may have left null.
inline void KORDEX_SetOut(int* out, int value) {
  if (out != nullptr) *out = value;
}

// What a command does before and after its one exchange.
struct KORDEX_SINGLE_EXCHANGE {
  KORDEX_EXCHANGE_OPTIONS exchange = noBusyRetries();
  // Written into the caller's error text (when given) for a link that is not
  // usable.
  const char* notConnectedText = KORDEX_TEXT_NOT_CONNECTED;
  // Written for a hub that did not answer; null writes nothing.
  const char* noAnswerText = nullptr;

  static KORDEX_EXCHANGE_OPTIONS noBusyRetries() {
    KORDEX_EXCHANGE_OPTIONS options;
    options.retryBusy = false;
    return options;
  }
};

// 20: the lock was refused, or the hub answered busy. 1: the link was not
// usable. 21: no answer. 7: the packet could not be built (nothing sent).
// Otherwise what `read` returns for the reply.
KORDEX_SDK_RESULT KORDEX_SDK_SingleExchange(cKORDEX_CMD* handle, const KORDEX_BUILD& build,
                                            const KORDEX_READ_REPLY& read, char* errorText,
                                            const KORDEX_SINGLE_EXCHANGE& how = {});

// The reply's status byte as the command's result.
KORDEX_SDK_RESULT KORDEX_ReplyStatus(const KORDEX_REPLY& reply);
// 0 whatever the reply says: the hub answered.
KORDEX_SDK_RESULT KORDEX_ReplyAnswered(const KORDEX_REPLY& reply);
