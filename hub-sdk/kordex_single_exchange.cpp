/*
 * Runs one packet exchange under the handle's command lock and turns its outcome into the
 * command's result, leaving the meaning of an answered reply to the `read` callback.
 */
#include "hub-sdk/kordex_single_exchange.h"

#include "hub-sdk/kordex_link.h"

KORDEX_SDK_RESULT KORDEX_SDK_SingleExchange(cKORDEX_CMD* handle, const KORDEX_BUILD& build,
                                            const KORDEX_READ_REPLY& read, char* errorText,
                                            const KORDEX_SINGLE_EXCHANGE& how) {
  // A refused lock returns at once: nothing is held, so there is nothing to release.
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  KORDEX_SDK_RESULT result = KORDEX_SDK_Exchange(handle, build, how.exchange);
  if (result == KORDEX_SDK_RESULT_OK) {
    // The reply is read through the handle, so this has to come before the release. Results other
    // than 0, 1 and 21 pass through with no text written.
    result = read(KORDEX_REPLY(handle));
  } else if (result == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    KORDEX_SetErrorText(errorText, how.notConnectedText);
  } else if (result == KORDEX_SDK_RESULT_NO_ANSWER && how.noAnswerText != nullptr) {
    KORDEX_SetErrorText(errorText, how.noAnswerText);
  }
  KORDEX_Release(handle);
  return result;
}

KORDEX_SDK_RESULT KORDEX_ReplyStatus(const KORDEX_REPLY& reply) { return reply.status(); }

KORDEX_SDK_RESULT KORDEX_ReplyAnswered(const KORDEX_REPLY&) { return KORDEX_SDK_RESULT_OK; }
