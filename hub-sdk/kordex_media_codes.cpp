/*
 * Asks the hub to make passwords and bar codes, to check a bar code and to decide on a medium's
 * permission, and turns each reply into outputs, an error text, an error class and a result. The
 * bar-code and permission calls check their arguments, take the command lock, run the exchange,
 * read the reply while the lock is still held, and release it at a single exit. Their failures go
 * through shared helpers, so text, class and result stay in step. The password call instead hands
 * a packet builder and a reply reader to KORDEX_SDK_SingleExchange and reports by result alone.
 */
#include "hub-sdk/kordex_media_codes.h"

#include <cstring>
#include <string>

#include "hub-sdk/kordex_command.h"
#include "hub-sdk/kordex_hub_text.h"
#include "hub-sdk/kordex_link.h"
#include "hub-sdk/kordex_single_exchange.h"
#include "zavt/hub_wire_format.h"
#include "zavt/text_utils.h"
#include "zavt/time_seam.h"
#include "zavt/u_string.h"

namespace {

constexpr const char* kCodesNotAnswered = "KORDEX NOT ANSWERED!";
constexpr const char* kCodesBusy = "KORDEX BUSY";
constexpr const char* kInvalidBarcodeType = "INVALID Barcode media type";
constexpr const char* kNoCodeBuffer = "INVALID POINTER FOR MEDIA DATA";
constexpr const char* kNoBarcode = "INVALID POINTER FOR BARCODE";
constexpr const char* kBadBarcode = "INVALID BARCODE";
constexpr const char* kBadMediaData = "INVALID MEDIA DATA";
constexpr const char* kDataError = "DATA ERROR";
constexpr const char* kCodesInvalidResponse = "INVALID RESPONSE";

// Reply offsets.
constexpr size_t kPasswordCodeOffset = 16;
// Nine characters and a zero make the 10 bytes of KORDEX_SDK_PASSWORD_CODE_SIZE; the two must
// change together.
constexpr size_t kPasswordCodeMax = 9;
constexpr size_t kBarcodeCodeOffset = 12;
// Likewise, 12 characters and a zero make the 13 bytes of KORDEX_SDK_BARCODE_CODE_SIZE.
constexpr size_t kBarcodeCodeMax = 12;
// The check reply is read up to offset 15: a 16-bit number at 12, then one byte each at 14 and 15.
constexpr size_t kBarcodeCheckLength = 16;

// A failure with its text and class.
KORDEX_SDK_RESULT codeFailure(char* errorText, int* errorClass, const char* text, int cls,
                       KORDEX_SDK_RESULT result) {
  // Hands `result` back unchanged, so a caller can set text, class and result in one return
  // statement.
  KORDEX_SetErrorText(errorText, text);
  KORDEX_SetOut(errorClass, cls);
  return result;
}

// The hub's refusal: its text, class 3, its status.
KORDEX_SDK_RESULT refusal(const KORDEX_REPLY& reply, char* errorText, int* errorClass) {
  // A refusal carries its text at offset 4, where a successful reply holds numbers, so callers
  // must look at the status before they read that place.
  KORDEX_CopyHubText(errorText, errorText != nullptr ? KORDEX_SDK_ERROR_TEXT_SIZE : 0,
                     reply.text(4));
  KORDEX_SetOut(errorClass, KORDEX_SDK_ERROR_REFUSED_TEXT);
  return reply.status();
}

// The hub's text at `offset`, at most `maxChars`, trimmed, into `out`.
void copyTrimmed(const KORDEX_REPLY& reply, size_t offset, size_t maxChars, char* out,
                 size_t size) {
  // The cut to maxChars comes before the trimming, so padding inside the field counts towards the
  // limit. The work is done on a local string, which leaves the reply as it arrived.
  std::string text = reply.text(offset).substr(0, maxChars);
  text += '\0';
  KORDEX_CopyHubText(out, size, u_trim2(text.data()));
}

// A failed exchange of the bar-code and permission commands.
KORDEX_SDK_RESULT exchangeFailure(KORDEX_SDK_RESULT exchanged, char* errorText, int* errorClass) {
  switch (exchanged) {
    case KORDEX_SDK_RESULT_NOT_CONNECTED:
      return codeFailure(errorText, errorClass, KORDEX_TEXT_NOT_CONNECTED, KORDEX_SDK_ERROR_NOT_CONNECTED,
                  KORDEX_SDK_RESULT_NOT_CONNECTED);
    // A missing answer is reported as NOT_CONNECTED here, and only the text tells it from a link
    // that is down. The password call does not pass through this function.
    case KORDEX_SDK_RESULT_NO_ANSWER:
      return codeFailure(errorText, errorClass, kCodesNotAnswered, KORDEX_SDK_ERROR_NOT_CONNECTED,
                  KORDEX_SDK_RESULT_NOT_CONNECTED);
    case KORDEX_SDK_RESULT_BUSY:
      return codeFailure(errorText, errorClass, kCodesBusy, KORDEX_SDK_ERROR_NOT_CONNECTED,
                  KORDEX_SDK_RESULT_BUSY);
    // Other results go back as they are, without a text, and the class stays at the NONE the
    // caller set at its start.
    default:
      return exchanged;
  }
}

// Common body of the two bar-code calls. `number` goes both ways: its value is sent with the
// request, 0 when it is null, and types 1 and 2 get the hub's number back in it. With waitBusy
// false the first busy reply is final.
KORDEX_SDK_RESULT barCodeGen(cKORDEX_CMD* handle, int type, unsigned* number, char* codeOut,
                             int value, char* errorText, int* errorClass, bool waitBusy) {
  KORDEX_SetOut(errorClass, KORDEX_SDK_ERROR_NONE);
  if (KORDEX_SDK_BarCode_CheckValidType(type) != 0)
    return codeFailure(errorText, errorClass, kInvalidBarcodeType, KORDEX_SDK_ERROR_MEDIA_FORMAT,
                KORDEX_SDK_RESULT_INVALID);
  if (codeOut == nullptr)
    return codeFailure(errorText, errorClass, kNoCodeBuffer, KORDEX_SDK_ERROR_MEDIA_FORMAT,
                KORDEX_SDK_RESULT_INVALID);
  // Returns without a text, and the class stays NONE, so the caller knows this case by the result
  // only.
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  const uint32_t asked = number != nullptr ? *number : 0;
  KORDEX_EXCHANGE_OPTIONS options;
  options.retryBusy = waitBusy;
  // The handle may be read here because KORDEX_Take has already refused a null one.
  int retries = waitBusy ? handle->retryCount.load() : 0;
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_OK;
  for (;;) {
    const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(
        handle,
        [&](KORDEX_PACKET& p) {
          p.header('B', '1').u32(asked).u32(static_cast<uint32_t>(type));
          p.u32(static_cast<uint32_t>(value));
          return true;
        },
        options);
    if (exchanged != KORDEX_SDK_RESULT_OK) {
      result = exchangeFailure(exchanged, errorText, errorClass);
      break;
    }
    KORDEX_REPLY reply(handle);
    const uint8_t status = reply.status();
    // The lock stays held during the pauses. With a retry count of 3 and a hub that reports busy
    // each time, this loop makes four exchanges and three pauses, then falls through to the busy
    // failure below.
    if (status == ZAVT::hubwire::kStatusBusy && retries > 0) {
      --retries;
      vantor::timeseam::sleepMs(KORDEX_BUSY_RETRY_PAUSE_MS);
      continue;
    }
    if (status == ZAVT::hubwire::kStatusBusy) {
      // Still busy after the last try: nothing was issued.
      result = codeFailure(errorText, errorClass, kCodesBusy, KORDEX_SDK_ERROR_NOT_CONNECTED,
                    KORDEX_SDK_RESULT_BUSY);
    } else if (status != 0) {
      result = refusal(reply, errorText, errorClass);
    } else if (!reply.has(0, kBarcodeCodeOffset)) {
      result = codeFailure(errorText, errorClass, kCodesInvalidResponse, KORDEX_SDK_ERROR_NO_ID,
                    KORDEX_SDK_RESULT_INVALID);
    } else {
      // The buffer is touched only now, after the status and the length were checked, so a failed
      // call leaves the caller's old content in it.
      std::memset(codeOut, 0, KORDEX_SDK_BARCODE_CODE_SIZE);
      copyTrimmed(reply, kBarcodeCodeOffset, kBarcodeCodeMax, codeOut,
                  KORDEX_SDK_BARCODE_CODE_SIZE);
      uint32_t issued = 0;
      // For type 0 the caller's number stays as it was.
      if ((type == 1 || type == 2) && number != nullptr && reply.u32(4, &issued)) *number = issued;
    }
    break;
  }
  KORDEX_Release(handle);
  return result;
}

}  // namespace

// The unsigned comparison covers negative types with a single test: -1 turns into the largest
// unsigned value and is refused. Note the sense of the result, 0 for valid, which barCodeGen tests
// with != 0.
int KORDEX_SDK_BarCode_CheckValidType(int type) {
  return static_cast<unsigned>(type) < static_cast<unsigned>(KORDEX_SDK_BARCODE_TYPES) ? 0 : 1;
}

KORDEX_SDK_RESULT KORDEX_SDK_PassWordGen(cKORDEX_CMD* handle, const char* text, char* codeOut,
                                         unsigned char* typeOut, unsigned* first,
                                         unsigned* second) {
  // The text is what the password is made from: sent exactly or not at all.
  std::string latin1;
  if (!KORDEX_ToHubText(text, latin1)) return KORDEX_SDK_RESULT_INVALID;
  KORDEX_SINGLE_EXCHANGE how;
  how.exchange = KORDEX_EXCHANGE_OPTIONS{};
  return KORDEX_SDK_SingleExchange(
      handle,
      [&](KORDEX_PACKET& p) {
        p.header('G', '1').text(latin1.c_str());
        return true;
      },
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        // A refusal returns before any output is written, so the caller's variables keep their
        // values.
        const KORDEX_SDK_RESULT status = reply.status();
        if (status != 0) return status;
        uint8_t type = 0;
        uint32_t a = 0;
        uint32_t b = 0;
        // Everything is read into locals first: a reply that ends early fails here as a whole and
        // does not leave some outputs new and others old. The code itself may be short, since only
        // the 16 bytes ahead of it are required.
        if (!reply.u8(4, &type) || !reply.u32(8, &a) || !reply.u32(12, &b) ||
            !reply.has(0, kPasswordCodeOffset))
          return KORDEX_SDK_RESULT_INVALID;
        if (typeOut != nullptr) *typeOut = type;
        if (first != nullptr) *first = a;
        if (second != nullptr) *second = b;
        if (codeOut != nullptr)
          copyTrimmed(reply, kPasswordCodeOffset, kPasswordCodeMax, codeOut,
                      KORDEX_SDK_PASSWORD_CODE_SIZE);
        return KORDEX_SDK_RESULT_OK;
      },
      nullptr, how);
}

KORDEX_SDK_RESULT KORDEX_SDK_BarCodeGen(cKORDEX_CMD* handle, int type, unsigned* number,
                                        char* codeOut, int value, void*, char* errorText,
                                        int* errorClass) {
  return barCodeGen(handle, type, number, codeOut, value, errorText, errorClass, true);
}

KORDEX_SDK_RESULT KORDEX_SDK_BarCodeGen_OffLine(cKORDEX_CMD* handle, int type, unsigned* number,
                                                char* codeOut, int value, void*, char* errorText,
                                                int* errorClass) {
  return barCodeGen(handle, type, number, codeOut, value, errorText, errorClass, false);
}

KORDEX_SDK_RESULT KORDEX_SDK_BarCodeCheck(cKORDEX_CMD* handle, const char* code, int* first,
                                          int* second, int* third, void*, char* errorText,
                                          int* errorClass) {
  KORDEX_SetOut(errorClass, KORDEX_SDK_ERROR_NONE);
  if (code == nullptr)
    return codeFailure(errorText, errorClass, kNoBarcode, KORDEX_SDK_ERROR_MEDIA_FORMAT,
                KORDEX_SDK_RESULT_INVALID);
  // A code is sent exactly: with a '?' in it, it would be another code.
  std::string latin1;
  if (!KORDEX_ToHubText(code, latin1))
    return codeFailure(errorText, errorClass, kBadBarcode, KORDEX_SDK_ERROR_MEDIA_FORMAT,
                KORDEX_SDK_RESULT_INVALID);
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_OK;
  // The wait runs with the lock held, so other commands on this handle that take the lock are kept
  // waiting as well.
  if (KORDEX_SDK_CMD_WaitConnection(handle) != KORDEX_SDK_RESULT_OK) {
    result = codeFailure(errorText, errorClass, KORDEX_TEXT_NOT_CONNECTED, KORDEX_SDK_ERROR_NOT_CONNECTED,
                  KORDEX_SDK_RESULT_NOT_CONNECTED);
  } else {
    // Set only after the link is up: an argument, lock or link failure leaves the caller's values
    // alone, while a failed exchange or a refused code leaves -1.
    KORDEX_SetOut(first, -1);
    KORDEX_SetOut(second, -1);
    KORDEX_SetOut(third, -1);
    const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(handle, [&](KORDEX_PACKET& p) {
      p.header('B', '2').text(latin1.c_str());
      return true;
    });
    if (exchanged != KORDEX_SDK_RESULT_OK) {
      result = exchangeFailure(exchanged, errorText, errorClass);
    } else {
      KORDEX_REPLY reply(handle);
      uint16_t a = 0;
      uint8_t b = 0;
      uint8_t c = 0;
      // A refusal and a reply that is too short end the same way; the hub's own status byte is not
      // passed on, unlike in the other bar-code calls.
      if (reply.status() != 0 || !reply.has(0, kBarcodeCheckLength) || !reply.u16(12, &a) ||
          !reply.u8(14, &b) || !reply.u8(15, &c)) {
        result = codeFailure(errorText, errorClass, kDataError, KORDEX_SDK_ERROR_REFUSED,
                      KORDEX_SDK_RESULT_INVALID);
      } else {
        // The values lie in 0 to 65535 and 0 to 255, so none can be mistaken for the -1 set above.
        KORDEX_SetOut(first, a);
        KORDEX_SetOut(second, b);
        KORDEX_SetOut(third, c);
      }
    }
  }
  KORDEX_Release(handle);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_MediaCheckPermission(cKORDEX_CMD* handle, int kind, int a, int b,
                                                  int c, int mode, int* firstOut,
                                                  unsigned* secondOut, int dataLength,
                                                  const void* data, void*, char* errorText,
                                                  int* errorClass) {
  KORDEX_SetOut(errorClass, KORDEX_SDK_ERROR_NONE);
  // Only firstOut is preset; secondOut is written on success alone.
  KORDEX_SetOut(firstOut, 0);
  if (dataLength < 0 || (data == nullptr && dataLength > 0))
    return codeFailure(errorText, errorClass, kBadMediaData, KORDEX_SDK_ERROR_MEDIA_FORMAT,
                KORDEX_SDK_RESULT_INVALID);
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(handle, [&](KORDEX_PACKET& p) {
    // The packet's order is not the parameter order: `c` and `mode` go ahead of `a` and `b`.
    // Values must fit their fields, since the casts keep only the low bits: a kind of 257 would go
    // out as 1.
    p.header('M', 'B').u8(static_cast<uint8_t>(kind)).u16(static_cast<uint16_t>(c));
    p.u8(static_cast<uint8_t>(mode)).u32(static_cast<uint32_t>(a)).u32(static_cast<uint32_t>(b));
    // The data starts 12 bytes after the header (1 + 2 + 1 + 4 + 4) and is followed by one zero
    // byte, even when dataLength is 0.
    p.bytes(data, static_cast<size_t>(dataLength)).u8(0);
    return true;
  });
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_OK;
  if (exchanged != KORDEX_SDK_RESULT_OK) {
    result = exchangeFailure(exchanged, errorText, errorClass);
  } else {
    KORDEX_REPLY reply(handle);
    uint32_t first = 0;
    uint32_t second = 0;
    // The status has to be tested first, because the bytes at offset 4 are text in a refusal and
    // would otherwise be taken for the first number.
    if (reply.status() != 0) {
      result = refusal(reply, errorText, errorClass);
    } else if (!reply.u32(4, &first) || !reply.u32(8, &second)) {
      result = codeFailure(errorText, errorClass, kCodesInvalidResponse, KORDEX_SDK_ERROR_REFUSED,
                    KORDEX_SDK_RESULT_INVALID);
    } else {
      KORDEX_SetOut(firstOut, static_cast<int>(first));
      if (secondOut != nullptr) *secondOut = second;
    }
  }
  // Comes after the last use of the reply, which is read through the handle; released earlier,
  // another command could replace it.
  KORDEX_Release(handle);
  return result;
}
