/*
 * Adds, reads and deletes the users of a hub and sets their counters. Each command takes the
 * handle's lock, runs one exchange, maps its outcome to a result and an error text, and releases
 * the lock on every path after a successful take. A user travels as one Latin-1 text:
 * buildUserText checks a record and writes it for UserAdd, and KORDEX_SDK_UserSplitName takes such
 * a text apart for UserRead. The two must agree on the order of the pieces, so a change to one
 * needs the same change in the other. Records own their texts through DataAlloc and DataFree.
 */
#include "hub-sdk/kordex_user_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hub-sdk/kordex_command.h"
#include "hub-sdk/kordex_hub_text.h"
#include "hub-sdk/kordex_link.h"
#include "hub-sdk/kordex_sdk_options.h"
#include "hub-sdk/kordex_sinc_debug.h"
#include "zavt/text_utils.h"
#include "zavt/u_string.h"

namespace {

constexpr const char* kUserAddSignature =
    "int KORDEX_SDK_UserAdd(cKORDEX_CMD*, tpKORDEX_SDK_VANTOR_USER*, char*, int*)";
constexpr const char* kUserDeleteSignature = "int KORDEX_SDK_UserDelete(cKORDEX_CMD*, uint32_t, char*)";

constexpr const char* kNotConnected = "KORDEX NOT CONNECTED";
constexpr const char* kUserReadNotAnswered = "KORDEX: UserRead not answered!";
constexpr const char* kIdZero = "The CONTROLLER ID can not be 0";

// Packet bytes of the user commands.
constexpr size_t kUserTextOffset = 12;
// A structured text as built here has 18 pieces, numbered 0 to 17, so this leaves ample room.
constexpr int kMaxSplitPieces = 50;

void setClass(int* errorClass, int value) {
  if (errorClass != nullptr) *errorClass = value;
}

// The message of a length or encoding check, with the limit in it.
std::string limitMessage(const char* format, int limit) {
  char text[KORDEX_SDK_ERROR_TEXT_SIZE];
  std::snprintf(text, sizeof text, format, limit);
  return text;
}

// One text of the record on its way to the user text.
struct UserField {
  const char* maxFormat;    // message of a text over its limit
  const char* text;
  int max;
};

// Checks the record and builds the user text (Latin-1, with '?' for what
// Latin-1 cannot hold). False with the message of the first check that fails.
bool buildUserText(const tpKORDEX_SDK_VANTOR_USER& u, std::string& userText, std::string& message) {
  // Any of these members makes the text structured. document_type and byte3 do not count: a record
  // with just a name and one of them is still sent as a plain name.
  bool structured = u.value1 != 0 || u.value2 != 0 || u.sys_user_id != 0 ||
                    !KORDEX_TextView(u.surname).empty() || !KORDEX_TextView(u.phone).empty() ||
                    !KORDEX_TextView(u.document).empty();
  for (const char* f : u.field) structured = structured || !KORDEX_TextView(f).empty();

  std::string name;
  // Converted before measuring, so the limits count Latin-1 bytes as they are sent: "João" counts
  // 4, although it takes 5 bytes in UTF-8.
  KORDEX_ToShownHubText(u.name, name);

  // A plain name is the entire user text, so it may use the full controller limit, but needs at
  // least 2 characters.
  if (!structured) {
    const int max = KORDEX_SDK_USER_NAME_CONTROLLER_MAX_LENGHT();
    if (name.size() > static_cast<size_t>(max)) {
      message = limitMessage("ERROR: The name must be a maximum of %d characters", max);
      return false;
    }
    if (name.size() < 2) {
      message = limitMessage("ERROR: The name must be a minimum of %d characters", 2);
      return false;
    }
    userText = name;
    return true;
  }

  // In a structured text the name is one piece among many: it has its own limit and one character
  // is enough.
  if (name.size() > static_cast<size_t>(KORDEX_SDK_USER_NAME_MAX_LENGHT())) {
    message = limitMessage("ERROR: The name must be a maximum of %d characters",
                           KORDEX_SDK_USER_NAME_MAX_LENGHT());
    return false;
  }
  if (name.empty()) {
    message = limitMessage("ERROR: The name must be a minimum of %d characters", 1);
    return false;
  }

  // Entry i belongs to field[i], while the limit function below takes the field number counted
  // from 1.
  static constexpr const char* kFieldFormats[8] = {
      "ERROR: The Field1 must be a maximum of %d characters",
      "ERROR: The Field2 must be a maximum of %d characters",
      "ERROR: The Field3 must be a maximum of %d characters",
      "ERROR: The Field4 must be a maximum of %d characters",
      "ERROR: The Field5 must be a maximum of %d characters",
      "ERROR: The Field6 must be a maximum of %d characters",
      "ERROR: The Field7 must be a maximum of %d characters",
      "ERROR: The Field8 must be a maximum of %d characters",
  };
  // The order matters twice: it decides which message is reported when several texts are too long,
  // and it fixes the indexes used below, 0 for the surname, 1 to 8 for the fields, 9 for the
  // document and 10 for the phone.
  std::vector<UserField> checks;
  checks.push_back({"ERROR: The Surname must be a maximum of %d characters", u.surname,
                    KORDEX_SDK_USER_SURNAME_MAX_LENGHT()});
  for (int i = 0; i < 8; ++i)
    checks.push_back({kFieldFormats[i], u.field[i], KORDEX_SDK_USER_FIELDx_MAX_LENGHT(i + 1)});
  checks.push_back({"ERROR: The Document must be a maximum of %d characters", u.document,
                    KORDEX_SDK_USER_DOCUMENT_MAX_LENGHT()});
  checks.push_back({"ERROR: The Phone number must be a maximum of %d characters", u.phone,
                    KORDEX_SDK_USER_PHONE_MAX_LENGHT()});

  std::vector<std::string> texts;  // surname, fields 1-8, document, phone
  for (const UserField& f : checks) {
    std::string text;
    KORDEX_ToShownHubText(f.text, text);
    if (text.size() > static_cast<size_t>(f.max)) {
      message = limitMessage(f.maxFormat, f.max);
      return false;
    }
    texts.push_back(std::move(text));
  }

  const char sep = KORDEX_SDK_USER_FIELD_SEPARATOR;
  std::string out;
  out.reserve(512);
  // The leading separator marks the text as structured; KORDEX_SDK_UserSplitName looks for it. It
  // also makes piece 0 empty, so the name is piece 1. With | as separator, Ana with surname Lima
  // becomes |Ana|Lima, eleven empty pieces, then |0|0|0|0.
  out += sep;
  out += name;
  for (size_t i = 0; i < 9; ++i) {  // surname, fields 1 to 8
    out += sep;
    out += texts[i];
  }
  // A zero document type leaves its field empty: written as a character it
  // would end the text there and lose every field behind it.
  out += sep;
  // Appended as a character, not as a number.
  if (u.document_type != 0) out += u.document_type;
  out += sep;
  out += texts[9];   // document
  out += sep;
  out += texts[10];  // phone
  // These become pieces 14 to 17 and are written even when 0. byte3 is widened so that the list
  // has one type and it prints as a number.
  for (uint32_t value : {u.value1, u.value2, u.sys_user_id, static_cast<uint32_t>(u.byte3)}) {
    out += sep;
    out += std::to_string(value);
  }
  // Texts that each keep their own limit can still be too long together, so the sum is checked
  // last.
  if (out.size() > static_cast<size_t>(KORDEX_SDK_USER_NAME_CONTROLLER_MAX_LENGHT())) {
    message = limitMessage("ERROR: The total data the user can not exceed %d characters",
                           KORDEX_SDK_USER_NAME_CONTROLLER_MAX_LENGHT());
    return false;
  }
  userText = std::move(out);
  return true;
}

// The hub's refusal text (Latin-1, from reply byte 4) as an error text.
void copyReplyText(const KORDEX_REPLY& reply, char* errorText) {
  // A null error text is passed with room 0.
  KORDEX_CopyHubText(errorText, errorText != nullptr ? KORDEX_SDK_ERROR_TEXT_SIZE : 0,
                     reply.text(4));
}

void logWebAddress(cKORDEX_CMD* handle, const char* signature) {
  KORDEX_LOG_NOT_TAKEN(signature, "%s", handle->controller->transmit.webAddress);
}

// Zero-filled so that an unused text reads as empty. The buffer belongs to the record and is freed
// by KORDEX_SDK_USER_DataFree.
char* allocText(size_t size) { return static_cast<char*>(std::calloc(size, 1)); }

void clearText(char* text) {
  if (text != nullptr) text[0] = '\0';
}

}  // namespace

// Starts by overwriting the whole record, so buffers it already held would be lost; run it on a
// record that owns none. Returns 0 even if an allocation fails, leaving that text null.
int KORDEX_SDK_USER_DataAlloc(tpKORDEX_SDK_VANTOR_USER* user) {
  if (user == nullptr) return 0;
  *user = tpKORDEX_SDK_VANTOR_USER{};
  user->name = allocText(KORDEX_SDK_USER_NAME_SIZE);
  user->surname = allocText(KORDEX_SDK_USER_SURNAME_SIZE);
  // The first four fields and the last four have different rooms. KORDEX_SDK_UserSplitName repeats
  // this choice when it passes the room of each buffer, so the two must change together.
  for (int i = 0; i < 8; ++i)
    user->field[i] = allocText(i < 4 ? KORDEX_SDK_USER_FIELD_SIZE_1_4 : KORDEX_SDK_USER_FIELD_SIZE_5_8);
  user->phone = allocText(KORDEX_SDK_USER_PHONE_SIZE);
  user->document = allocText(KORDEX_SDK_USER_DOCUMENT_SIZE);
  return 0;
}

// Null texts are fine, and each pointer is reset, so freeing a record twice does no harm.
int KORDEX_SDK_USER_DataFree(tpKORDEX_SDK_VANTOR_USER* user) {
  if (user == nullptr) return 0;
  for (char** text : {&user->name, &user->surname, &user->phone, &user->document}) {
    std::free(*text);
    *text = nullptr;
  }
  for (char*& text : user->field) {
    std::free(text);
    text = nullptr;
  }
  return 0;
}

// Sends the record and, when id_controller is 0, stores the id the hub gave. The hub's answer
// counts as success only if its status is 0 and its id is plausible and, for a given id, the same
// one.
KORDEX_SDK_RESULT KORDEX_SDK_UserAdd(cKORDEX_CMD* handle, tpKORDEX_SDK_VANTOR_USER* user,
                                     char* errorText, int* errorClass) {
  // A refused lock returns without Release, since nothing was taken, and leaves errorText and
  // errorClass as they were.
  if (KORDEX_Take(handle) != 0) {
    KORDEX_LOG_ERROR(kUserAddSignature, "...");
    return KORDEX_SDK_RESULT_BUSY;
  }
  KORDEX_SetErrorText(errorText, "");
  setClass(errorClass, KORDEX_SDK_ERROR_NONE);
  if (user == nullptr) {
    KORDEX_Release(handle);
    return KORDEX_SDK_RESULT_INVALID;
  }

  std::string userText;
  std::string message;
  // A record that fails its checks is not sent. The result is the same as for a lost link, so
  // errorClass is what tells the two apart.
  if (!buildUserText(*user, userText, message)) {
    KORDEX_SetErrorText(errorText, message.c_str());
    setClass(errorClass, KORDEX_SDK_ERROR_USER_TEXT);
    KORDEX_Release(handle);
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  }

  KORDEX_EXCHANGE_OPTIONS options;
  options.onRetry = [] { KORDEX_LOG_ERROR(kUserAddSignature, "TRY AGAIN"); };
  // Kept apart from the record, because the reply check below needs the id as it was asked for,
  // while the record's own id may be replaced.
  const uint32_t requested = user->id_controller;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(
      handle,
      [&](KORDEX_PACKET& p) {
        // The id and four bytes, the last of them 0, come ahead of the text.
        p.header('U', '1').u32(requested).u8(user->byte1).u8(user->byte2).u8(user->byte3).u8(0);
        p.text(userText.c_str());
        return true;
      },
      options);

  // Failure is the starting value; the branches below change it only for success, a busy hub or a
  // reply that is too short.
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_NOT_CONNECTED;
  if (exchanged == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    KORDEX_SetErrorText(errorText, kNotConnected);
    setClass(errorClass, KORDEX_SDK_ERROR_NOT_CONNECTED);
    KORDEX_LOG_NOT_TAKEN(kUserAddSignature, "%s", kNotConnected);
    KORDEX_LOG_NOT_TAKEN(kUserAddSignature, "...");
  } else if (exchanged == KORDEX_SDK_RESULT_BUSY) {
    // No error text is set here: the caller learns of a busy hub from the result alone.
    result = KORDEX_SDK_RESULT_BUSY;
  } else if (exchanged != KORDEX_SDK_RESULT_OK) {
    KORDEX_SetErrorText(errorText, "KORDEX: UserAdd not answered!");
    setClass(errorClass, KORDEX_SDK_ERROR_NOT_CONNECTED);
    if (KORDEX_SincDebugOn()) KORDEX_LOG_ERROR(kUserAddSignature, "USERADD ERROR KORDEX NÃO RESPONDEU");
  } else {
    // The reply is read through the handle, so the lock must be held until the last use of it.
    KORDEX_REPLY reply(handle);
    const uint8_t status = reply.status();
    uint32_t id = 0;
    // A status of 0 with no room for the id is a malformed reply, not a success.
    if (status == 0 && !reply.u32(4, &id)) {
      KORDEX_SetErrorText(errorText, KORDEX_SDK_Error_Description(handle, 1));
      result = KORDEX_SDK_RESULT_INVALID;
    } else if (status == 0) {
      // An id above the hub's range is treated as an error although the status was 0, and the
      // record keeps its old id.
      if (id > KORDEX_SDK_HUB_ID_MAX) {
        char text[64];
        std::snprintf(text, sizeof text, "ERROR UIDC=%u", id);
        KORDEX_SetErrorText(errorText, text);
        KORDEX_LOG_ERROR(kUserAddSignature, "USERADD ERROR UIDC=%d", static_cast<int>(id));
      } else if (requested == 0) {
        // With no id requested, the hub's choice is written back for the caller's later reads and
        // deletes.
        user->id_controller = id;
        result = KORDEX_SDK_RESULT_OK;
      } else {
        // For a given id the hub must echo it: asked for 12, an answer of 12 succeeds and 13
        // fails.
        result = id == requested ? KORDEX_SDK_RESULT_OK : KORDEX_SDK_RESULT_NOT_CONNECTED;
      }
    } else {
      copyReplyText(reply, errorText);
      // Status 7 alone gets the class for a refused user; other refusals carry just the hub's
      // text.
      if (status == 7) setClass(errorClass, KORDEX_SDK_ERROR_USER_REFUSED);
      if (KORDEX_SincDebugOn())
        KORDEX_LOG_ERROR(kUserAddSignature, "USERADD ERROR: %s",
                         Latin1ToUtf8(reply.text(4)).c_str());
    }
  }

  KORDEX_Release(handle);
  if (result != KORDEX_SDK_RESULT_OK) logWebAddress(handle, kUserAddSignature);
  return result;
}

// Takes UTF-8 and fills the record's existing buffers, allocating none. Used for the reply of a
// user read and for the user texts inside stored event lines. Null texts among the pieces are
// skipped.
int KORDEX_SDK_UserSplitName(tpKORDEX_SDK_VANTOR_USER* user, const char* userText) {
  if (user == nullptr) return 0;
  // sys_user_id and byte3 are not reset here: they change only when the text has pieces 16 and 17.
  // A caller that reuses a record and wants them cleared does that first.
  user->value1 = 0;
  user->value2 = 0;
  for (char* text : {user->name, user->surname, user->phone, user->document}) clearText(text);
  for (char* text : user->field) clearText(text);

  const std::string_view whole = KORDEX_TextView(userText);
  // Without the leading separator the whole text is a plain name, the counterpart of the
  // unstructured case in buildUserText, and so gets the full controller limit.
  if (whole.empty() || whole.front() != KORDEX_SDK_USER_FIELD_SEPARATOR) {
    KORDEX_CopyUtf8(user->name, user->name != nullptr ? KORDEX_SDK_USER_NAME_SIZE : 0, whole,
                    KORDEX_SDK_USER_NAME_CONTROLLER_MAX_LENGHT());
    return 0;
  }

  // The splitter cuts the string in place, so it works on a private copy that ends in a zero. The
  // pieces point into that copy and die with it.
  std::vector<char> copy(whole.begin(), whole.end());
  copy.push_back('\0');
  char* pieces[kMaxSplitPieces] = {};
  const int count =
      u_split_string_safed(copy.data(), KORDEX_SDK_USER_FIELD_SEPARATOR, pieces, kMaxSplitPieces);
  // Missing pieces give null, so a text with fewer pieces leaves the remaining texts empty and the
  // remaining numbers as they are.
  auto piece = [&](int i) -> const char* { return i < count ? pieces[i] : nullptr; };
  auto put = [&](int i, char* out, size_t size, int maxChars) {
    if (piece(i) != nullptr && out != nullptr)
      KORDEX_CopyUtf8(out, size, piece(i), static_cast<size_t>(maxChars));
  };

  // Piece 0 is the empty one ahead of the leading separator. From here the numbers follow the
  // order in which buildUserText writes: 1 name, 2 surname, 3 to 10 the fields.
  put(1, user->name, KORDEX_SDK_USER_NAME_SIZE, KORDEX_SDK_USER_NAME_MAX_LENGHT());
  put(2, user->surname, KORDEX_SDK_USER_SURNAME_SIZE, KORDEX_SDK_USER_SURNAME_MAX_LENGHT());
  for (int i = 0; i < 8; ++i)
    put(3 + i, user->field[i],
        i < 4 ? KORDEX_SDK_USER_FIELD_SIZE_1_4 : KORDEX_SDK_USER_FIELD_SIZE_5_8,
        KORDEX_SDK_USER_FIELDx_MAX_LENGHT(i + 1));
  // Piece 11, the document type, is not read back.
  put(12, user->document, KORDEX_SDK_USER_DOCUMENT_SIZE, KORDEX_SDK_USER_DOCUMENT_MAX_LENGHT());
  put(13, user->phone, KORDEX_SDK_USER_PHONE_SIZE, KORDEX_SDK_USER_PHONE_MAX_LENGHT());
  if (piece(14) != nullptr) user->value1 = static_cast<uint32_t>(utils_atoi(piece(14)));
  if (piece(15) != nullptr) user->value2 = static_cast<uint32_t>(utils_atoi(piece(15)));
  if (piece(16) != nullptr) user->sys_user_id = static_cast<uint32_t>(utils_atoi(piece(16)));
  if (piece(17) != nullptr) user->byte3 = static_cast<uint8_t>(utils_atoi(piece(17)));
  return 0;
}

// Takes the id from the record itself, so the caller sets id_controller beforehand. The record's
// other members are written only after a complete reply with status 0.
KORDEX_SDK_RESULT KORDEX_SDK_UserRead(cKORDEX_CMD* handle, tpKORDEX_SDK_VANTOR_USER* user,
                                      char* errorText) {
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  KORDEX_SetErrorText(errorText, "");
  if (user == nullptr) {
    KORDEX_Release(handle);
    return KORDEX_SDK_RESULT_INVALID;
  }
  // Refused before the exchange: 0 means "no id yet" in UserAdd and names no user to read.
  if (user->id_controller == 0) {
    KORDEX_SetErrorText(errorText, kIdZero);
    KORDEX_Release(handle);
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  }

  const uint32_t id = user->id_controller;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(handle, [&](KORDEX_PACKET& p) {
    p.header('U', '3').u32(id);
    return true;
  });

  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_NOT_CONNECTED;
  if (exchanged == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    KORDEX_SetErrorText(errorText, kNotConnected);
  } else if (exchanged == KORDEX_SDK_RESULT_BUSY) {
    result = KORDEX_SDK_RESULT_BUSY;
  } else if (exchanged != KORDEX_SDK_RESULT_OK) {
    KORDEX_SetErrorText(errorText, kUserReadNotAnswered);
    KORDEX_SINC_DEBUG("KORDEX_SDK_UserRead", "UserRead ERROR KORDEX NÃO RESPONDEU");
  } else {
    KORDEX_REPLY reply(handle);
    const uint8_t status = reply.status();
    if (status == 0) {
      // Once the first 12 bytes are known to exist, the single-byte reads below cannot run past
      // the reply, so their results are not tested.
      if (!reply.has(0, kUserTextOffset)) {
        KORDEX_SetErrorText(errorText, KORDEX_SDK_Error_Description(handle, 1));
        result = KORDEX_SDK_RESULT_INVALID;
      } else {
        reply.u8(8, &user->byte1);
        reply.u8(9, &user->byte2);
        // Must come before the split: a structured text carries byte3 again as piece 17, and that
        // value then wins. A plain name has no such piece and keeps this one.
        reply.u8(10, &user->byte3);
        KORDEX_SDK_UserSplitName(user, Latin1ToUtf8(reply.text(kUserTextOffset)).c_str());
        result = KORDEX_SDK_RESULT_OK;
      }
    } else if (status == 6) {
      // Status 6 means that the id is unused, which gets its own result so that callers can tell
      // an empty place from a failure.
      KORDEX_SetErrorText(errorText, "KORDEX: UserRead free position!");
      result = KORDEX_SDK_RESULT_NOTHING;
    } else {
      // The result stays at its starting value, so any other status looks like a lost link to
      // callers that read only the result.
      KORDEX_SetErrorText(errorText, "KORDEX: UserRead invalid response!");
      KORDEX_SINC_DEBUG("KORDEX_SDK_UserRead", "NÚMERO INVÁLIDO DE ARGUMENTOS");
    }
  }
  KORDEX_Release(handle);
  return result;
}

// Success means that the hub answered; the status in its reply is not examined.
KORDEX_SDK_RESULT KORDEX_SDK_UserDelete(cKORDEX_CMD* handle, uint32_t hubUserId, char* errorText) {
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  KORDEX_SetErrorText(errorText, "");
  if (hubUserId == 0) {
    KORDEX_SetErrorText(errorText, kIdZero);
    KORDEX_Release(handle);
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  }

  KORDEX_SDK_RESULT result = KORDEX_SDK_Exchange(handle, [&](KORDEX_PACKET& p) {
    p.header('U', '2').u32(hubUserId);
    return true;
  });
  if (result == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    KORDEX_SetErrorText(errorText, kNotConnected);
  } else if (result == KORDEX_SDK_RESULT_NO_ANSWER) {
    KORDEX_SetErrorText(errorText, kUserReadNotAnswered);
    KORDEX_SINC_DEBUG("KORDEX_SDK_UserDelete", "UserRead ERROR KORDEX NÃO RESPONDEU");
    // No answer is reported as not connected, while a busy result passes through unchanged.
    result = KORDEX_SDK_RESULT_NOT_CONNECTED;
  }
  KORDEX_Release(handle);
  if (result != KORDEX_SDK_RESULT_OK) logWebAddress(handle, kUserDeleteSignature);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_UserEraseCounters(cKORDEX_CMD* handle, uint32_t hubUserId,
                                               char* errorText) {
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(handle, [&](KORDEX_PACKET& p) {
    // Shares 'U','4' with the vacancy command, told apart by the last header letter. Eight zero
    // bytes follow the id, the same length as that command's value and four zeros.
    p.header('U', '4', 0, 'U').u32(hubUserId).zeros(8);
    return true;
  });
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_NOT_CONNECTED;
  if (exchanged == KORDEX_SDK_RESULT_OK) {
    // The hub's status byte becomes the result as it is, so values other than 0 come from the hub
    // and not from the link.
    result = KORDEX_REPLY(handle).status();
  } else if (exchanged == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    KORDEX_SetErrorText(errorText, kNotConnected);
  } else {
    KORDEX_SetErrorText(errorText, kUserReadNotAnswered);
  }
  KORDEX_Release(handle);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_User_VacancyCounterSetValue(cKORDEX_CMD* handle,
                                                         uint32_t hubUserId, int value,
                                                         char* errorText) {
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  KORDEX_EXCHANGE_OPTIONS options;
  // A busy hub is not asked again; the caller gets the busy result at once and decides whether to
  // repeat.
  options.retryBusy = false;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(
      handle,
      [&](KORDEX_PACKET& p) {
        // The value is sent as its 32-bit pattern, so -1 goes out as 0xFFFFFFFF.
        p.header('U', '4', 0, 'V').u32(hubUserId).u32(static_cast<uint32_t>(value)).zeros(4);
        return true;
      },
      options);
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_NOT_CONNECTED;
  if (exchanged == KORDEX_SDK_RESULT_OK) {
    result = KORDEX_REPLY(handle).status();
  } else if (exchanged == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    KORDEX_SetErrorText(errorText, kNotConnected);
  } else if (exchanged == KORDEX_SDK_RESULT_BUSY) {
    result = KORDEX_SDK_RESULT_BUSY;
  } else {
    KORDEX_SetErrorText(errorText, "KORDEX: not answered!");
    KORDEX_SINC_DEBUG("KORDEX_SDK_User_VacancyCounterSetValue", ">ERROR KORDEX NÃO RESPONDEU");
  }
  KORDEX_Release(handle);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_User_VacancyCounterGetValue(cKORDEX_CMD*, uint32_t, int*, char*) {
  return KORDEX_SDK_RESULT_NOT_CONNECTED;
}
