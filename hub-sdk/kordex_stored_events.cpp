/*
 * Asks a hub for its stored events and turns each answered line into a caller's record. A read
 * runs one exchange, whose reply handler takes the texts out with readStoredEvent and then either
 * copies the raw line or hands it to fillRecord. fillRecord splits the line with LineFields, picks
 * the record by event type, and checks mode and size before casting the caller's pointer. Records
 * hold separately allocated texts, so a caller runs the matching Alloc first and Free last; the
 * fill code skips null texts. The deleting and read-again commands share eventCommand, which looks
 * at nothing in the reply beyond its arrival.
 */
#include "hub-sdk/kordex_stored_events.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hub-sdk/kordex_event_types.h"
#include "hub-sdk/kordex_hub_text.h"
#include "hub-sdk/kordex_single_exchange.h"
#include "zavt/rtc_text.h"
#include "zavt/text_utils.h"
#include "zavt/u_string.h"

namespace {

// What a hub answers EVT_Has with when it has not answered.
constexpr int kHasNoAnswer = -6;
constexpr int kLineMaxFields = 50;
constexpr int kTextCMaxPieces = 10;
constexpr size_t kUserTextMax = 255;
// Event types of the stored log beyond the access group that read as access
// events, and the highest type there is.
constexpr int kAccessExtraA = 241;
constexpr int kAccessExtraB = 247;
constexpr int kHighestType = 247;
constexpr int kSystemType = VANTOR_EVT_SISTEMA;
constexpr int kCoverOpen = VANTOR_EVT_EQUIP_COVER_OPEN;
constexpr int kCoverClose = VANTOR_EVT_EQUIP_COVER_CLOSE;
// Reply layout of a read.
constexpr size_t kValueOffset = 4;
constexpr size_t kFirstLengthOffset = 8;
constexpr size_t kLineLengthOffset = 10;
constexpr size_t kFirstTextOffset = 12;

struct StoredEvent {
  uint32_t value = 0;
  std::string firstText;  // Latin-1
  std::string line;       // Latin-1
};

// The event of a read's reply; false when the reply claims more than it
// holds.
bool readStoredEvent(const KORDEX_REPLY& reply, StoredEvent& event) {
  uint16_t firstLength = 0;
  uint16_t lineLength = 0;
  if (!reply.u32(kValueOffset, &event.value) || !reply.u16(kFirstLengthOffset, &firstLength) ||
      !reply.u16(kLineLengthOffset, &lineLength))
    return false;
  // One byte lies between the two texts and is skipped. With a first length of 5 the first text is
  // bytes 12 to 16, byte 17 is passed over and the line starts at 18.
  const size_t lineOffset = kFirstTextOffset + firstLength + 1;
  // This one check covers both texts, because the first text ends before the line begins. The
  // pointers below are formed only after it.
  if (!reply.has(lineOffset, lineLength)) return false;
  auto text = [&](size_t offset, size_t length) {
    const auto* start = reinterpret_cast<const char*>(reply.data() + offset);
    // The stated length is an upper limit: a zero byte inside the text ends it earlier, so later
    // copies do not carry embedded zeros.
    return std::string(start, strnlen(start, length));
  };
  event.firstText = firstLength > 0 ? text(kFirstTextOffset, firstLength) : std::string();
  event.line = text(lineOffset, lineLength);
  return true;
}

// The fields of an event line, split at ';' with their quotes removed and
// any quote left inside a field turned into a blank.
class LineFields {
 public:
  // The split works in place and stores pointers into buffer_, so the text is copied from the
  // const line and given its terminating zero first. A push_back after the split could move the
  // buffer and leave every entry of fields_ dangling.
  explicit LineFields(const std::string& line) : buffer_(line.begin(), line.end()) {
    buffer_.push_back('\0');
    count_ = u_SplitStringRemoveQuotes(buffer_.data(), ';', fields_, kLineMaxFields);
    for (int i = 0; i < count_; ++i) utils_replace(fields_[i], '"', ' ');
  }
  int count() const { return count_; }
  // The field, trimmed; "" past the end.
  std::string operator[](int i) const {
    // Reading past the end is allowed and gives "", which lets the fill functions name fixed field
    // numbers without checking the count each time.
    if (i < 0 || i >= count_) return {};
    std::string copy = fields_[i];
    // u_trim2 works on a writable C string, so it gets a private copy and the stored field stays
    // as it was split.
    copy += '\0';
    return u_trim2(copy.data());
  }

 private:
  // Owns the characters that fields_ points to. A copied LineFields would still point into the
  // original's buffer, so pass it by reference as the fill functions do.
  std::vector<char> buffer_;
  char* fields_[kLineMaxFields] = {};
  int count_ = 0;
};

// Two limits apply: the room of the buffer and maxChars. Text B of an access record has room 49
// but is cut at 20 characters. A null buffer is skipped, so a record with missing texts can still
// be filled.
void copyEventText(char* out, size_t size, const std::string& latin1, size_t maxChars = SIZE_MAX) {
  if (out != nullptr) KORDEX_CopyHubText(out, size, latin1, maxChars);
}

void fillCommon(tpKORDEX_SDK_EVT_COMMON& c, int type, const StoredEvent& event,
                const LineFields& fields) {
  c.type = static_cast<uint8_t>(type);
  // Only the low 16 bits fit the record: a hub value of 70000 is stored as 4464.
  c.value = static_cast<uint16_t>(event.value & 0xFFFF);
  copyEventText(c.first_text, KORDEX_SDK_EVT_FIRST_TEXT_SIZE, event.firstText);
  RTCTime when{};
  // Field 1 is the date and time. A date that cannot be read does not fail the event; the else
  // branch stores ones as a recognisable filler.
  if (u_StringToRtcTime(fields[1].c_str(), &when) == 0) {
    c.day = when.day;
    c.month = when.month;
    c.year = when.year;
    c.hour = when.hour;
    c.minute = when.minute;
    c.second = when.second;
  } else {
    c.day = c.month = c.hour = c.minute = c.second = 1;
    c.year = 1;
  }
}

// A user text of the line (Latin-1, at most 255 bytes) into a user record.
void fillUser(tpKORDEX_SDK_VANTOR_USER& user, const std::string& latin1) {
  // KORDEX_SDK_UserSplitName clears the texts, value1 and value2 itself, but sets sys_user_id and
  // byte3 only when their pieces exist and leaves the other members alone. Without these resets a
  // reused record would keep them from the previous event.
  user.id_controller = 0;
  user.byte1 = user.byte2 = user.byte3 = 0;
  user.sys_user_id = 0;
  user.document_type = 0;
  // The cut is made while the text is Latin-1, where one byte is one character. Cutting after the
  // conversion could split a two-byte UTF-8 character.
  KORDEX_SDK_UserSplitName(&user, Latin1ToUtf8(latin1.substr(0, kUserTextMax)).c_str());
}

// Keeps the low 8 bits of the number, so 300 becomes 44.
uint8_t byteOf(const std::string& field) { return static_cast<uint8_t>(utils_atoi(field.c_str())); }

bool isAccess(int type) {
  // EVENT_GROUP_Access signals membership with 0, hence the comparison instead of a plain truth
  // test.
  return EVENT_GROUP_Access(type) == 0 || type == kAccessExtraA || type == kAccessExtraB;
}

// Where the fields of an access line go, by its field count.
struct AccessLayout {
  // Counts the whole line, type and date included, so the valid indexes below run from 0 to count
  // - 1.
  int count;
  int textB, textA, textD, textC, number;  // -1: not set
  bool clearC;
};
constexpr AccessLayout kAccessLayouts[] = {
    {10, 5, 6, 7, -1, 8, true},
    {12, 7, 8, 9, -1, 10, false},
    {13, 5, 6, 7, -1, 8, false},
    {15, 7, 8, 9, 6, 10, false},
};
constexpr int kAccessUserField = 4;
// Must equal the count of the one layout that has a textC index. fillAccess reads that index only
// for this count, so giving another layout a textC needs a change there too.
constexpr int kSplitTextCCount = 15;
constexpr size_t kShortTextD = 20;

KORDEX_SDK_RESULT fillAccess(tpKORDEX_SDK_EVT_ACCESS& r, int type, const StoredEvent& event,
                             const LineFields& fields) {
  // The layout is looked up before anything is written, so a line with an unlisted field count
  // returns with the record untouched.
  const AccessLayout* layout = nullptr;
  for (const AccessLayout& l : kAccessLayouts)
    if (l.count == fields.count()) layout = &l;
  if (layout == nullptr) return KORDEX_SDK_RESULT_INVALID;
  // Empties the texts that not every layout fills; text C, for example, gets a value only from the
  // 15-field line.
  for (char* text : {r.text_a, r.text_b, r.text_c, r.text_d, r.text_e})
    if (text != nullptr) text[0] = '\0';
  r.number = 0;
  r.number32 = 0;
  r.bytes[0] = r.bytes[1] = 0;
  fillCommon(r.common, type, event, fields);
  // The access record leaves its type 0: a caller of the access mode knows
  // the event by the mode it asked for.
  r.common.type = 0;
  fillUser(r.user, fields[kAccessUserField]);
  copyEventText(r.text_b, KORDEX_SDK_EVT_TEXT_B_SIZE, fields[layout->textB], 20);
  copyEventText(r.text_a, KORDEX_SDK_EVT_TEXT_A_SIZE, fields[layout->textA], 48);
  // The 15-field line differs twice: text D is cut at 20 characters instead of 40, and field 6 may
  // carry a number behind text C.
  const bool split = layout->count == kSplitTextCCount;
  copyEventText(r.text_d, KORDEX_SDK_EVT_TEXT_D_SIZE, fields[layout->textD], split ? kShortTextD : 40);
  r.number = byteOf(fields[layout->number]);
  if (split) {
    std::string c = fields[layout->textC];
    std::vector<char> pieces(c.begin(), c.end());
    pieces.push_back('\0');
    char* parts[kTextCMaxPieces] = {};
    const int n =
        u_split_string_safed(pieces.data(), KORDEX_SDK_USER_FIELD_SEPARATOR, parts, kTextCMaxPieces);
    // With two or more pieces the first is text C and the second number32, so "Gate", separator,
    // "17" gives text C "Gate" and number32 17. A single piece keeps the whole field as text and
    // number32 stays 0.
    if (n >= 2) {
      r.number32 = static_cast<uint32_t>(utils_atoi(parts[1]));
      c = parts[0];
    }
    copyEventText(r.text_c, KORDEX_SDK_EVT_TEXT_C_SIZE, c, 40);
  }
  return KORDEX_SDK_RESULT_OK;
}

// Writes only the members that the event type has; the others keep what the record held. Short
// lines are accepted, since missing fields read as "".
KORDEX_SDK_RESULT fillEquipment(tpKORDEX_SDK_EVT_EQUIPMENT& r, int type, const StoredEvent& event,
                                const LineFields& fields) {
  fillCommon(r.common, type, event, fields);
  if (type == kSystemType) {
    copyEventText(r.text_a, KORDEX_SDK_EVT_TEXT_A_SIZE, fields[2], 48);
    return KORDEX_SDK_RESULT_OK;
  }
  if (type == kCoverOpen || type == kCoverClose) {
    fillUser(r.operator_user, fields[5]);
    // A close event has a supervisor in field 7, which pushes the text and its number two places
    // on: open uses fields 6 and 7, close uses 8 and 9.
    const int text = type == kCoverOpen ? 6 : 8;
    if (type == kCoverClose) fillUser(r.supervisor_user, fields[7]);
    copyEventText(r.text_a, KORDEX_SDK_EVT_TEXT_A_SIZE, fields[text], 40);
    r.number = byteOf(fields[text + 1]);
    copyEventText(r.text_b, KORDEX_SDK_EVT_TEXT_B_SIZE, "");
    copyEventText(r.text_d, KORDEX_SDK_EVT_TEXT_D_SIZE, "");
    return KORDEX_SDK_RESULT_OK;
  }
  // Logins and logouts: the operator's (21, 25) or the supervisor's (22, 26).
  const bool operatorEvent =
      type == VANTOR_EVT_EQUIP_OPERATOR_LOGIN || type == VANTOR_EVT_EQUIP_OPERATOR_LOGOUT;
  // fillRecord lets only the four login and logout types get this far, so whatever is not an
  // operator event belongs to the supervisor.
  fillUser(operatorEvent ? r.operator_user : r.supervisor_user, fields[4]);
  copyEventText(r.text_c, KORDEX_SDK_EVT_TEXT_C_SIZE, fields[6], 40);
  copyEventText(r.text_b, KORDEX_SDK_EVT_TEXT_B_SIZE, fields[8], 48);
  copyEventText(r.text_d, KORDEX_SDK_EVT_TEXT_D_SIZE, fields[9], 40);
  return KORDEX_SDK_RESULT_OK;
}

bool isLoginOrLogout(int type) {
  return type == VANTOR_EVT_EQUIP_OPERATOR_LOGIN || type == VANTOR_EVT_EQUIP_OPERATOR_LOGOUT ||
         type == VANTOR_EVT_EQUIP_SUPERVISOR_LOGIN || type == VANTOR_EVT_EQUIP_SUPERVISOR_LOGOUT;
}

// Fills the caller's record from a parsed line.
KORDEX_SDK_RESULT fillRecord(const StoredEvent& event, int mode, void* out, int outSize) {
  LineFields fields(event.line);
  // A usable line has a type, a date and at least one field more.
  if (fields.count() <= 2) return KORDEX_SDK_RESULT_INVALID;
  const int type = utils_atoi(fields[0].c_str());
  // Types outside 1 to 247, like the unhandled types further down, report success without touching
  // the record. Staying within 247 also keeps the later cast to uint8_t lossless.
  if (type < 1 || type > kHighestType) return KORDEX_SDK_RESULT_OK;
  // The sign is tested before the cast, because a negative size would turn into a huge size_t and
  // pass.
  const auto fits = [&](size_t size) { return outSize >= 0 && static_cast<size_t>(outSize) >= size; };
  if (isAccess(type)) {
    // The mode is the caller's statement of what `out` points to. Mode and size must both agree
    // before the cast: type 247 is filled in mode -1 but refused in mode -2.
    if (mode != KORDEX_SDK_EVT_MODE_ACCESS || !fits(sizeof(tpKORDEX_SDK_EVT_ACCESS)))
      return KORDEX_SDK_RESULT_INVALID;
    return fillAccess(*static_cast<tpKORDEX_SDK_EVT_ACCESS*>(out), type, event, fields);
  }
  // System events use the equipment record too, but have a mode of their own.
  const bool system = type == kSystemType;
  if (!system && !isLoginOrLogout(type) && type != kCoverOpen && type != kCoverClose)
    return KORDEX_SDK_RESULT_OK;
  const int wanted = system ? KORDEX_SDK_EVT_MODE_SYSTEM : KORDEX_SDK_EVT_MODE_EQUIPMENT;
  if (mode != wanted || !fits(sizeof(tpKORDEX_SDK_EVT_EQUIPMENT))) return KORDEX_SDK_RESULT_INVALID;
  return fillEquipment(*static_cast<tpKORDEX_SDK_EVT_EQUIPMENT*>(out), type, event, fields);
}

KORDEX_SDK_RESULT eventCommand(cKORDEX_CMD* handle, char command, int value) {
  return KORDEX_SDK_SingleExchange(
      handle,
      [=](KORDEX_PACKET& p) {
        p.header('E', command).u32(static_cast<uint32_t>(value));
        return true;
      },
      KORDEX_ReplyAnswered, nullptr);
}

// Zero-filled, so a text that no event has written reads as empty. Comes from calloc and must go
// back through free.
char* allocEventText(size_t size) { return static_cast<char*>(std::calloc(size, 1)); }

void freeEventText(char*& text) {
  std::free(text);
  // Resetting the pointer makes a second Free of the same record harmless.
  text = nullptr;
}

// The buffers both records have: the first text and texts A to D.
template <class Record>
void allocCommonTexts(Record& r) {
  r.common.first_text = allocEventText(KORDEX_SDK_EVT_FIRST_TEXT_SIZE);
  r.text_a = allocEventText(KORDEX_SDK_EVT_TEXT_A_SIZE);
  r.text_b = allocEventText(KORDEX_SDK_EVT_TEXT_B_SIZE);
  r.text_c = allocEventText(KORDEX_SDK_EVT_TEXT_C_SIZE);
  r.text_d = allocEventText(KORDEX_SDK_EVT_TEXT_D_SIZE);
}

template <class Record>
void freeCommonTexts(Record& r) {
  for (char** text : {&r.common.first_text, &r.text_a, &r.text_b, &r.text_c, &r.text_d})
    freeEventText(*text);
}

}  // namespace

// Overwrites the record without freeing, so buffers it already held would leak; use it on a record
// that owns none. The result is 0 even when an allocation failed, which shows as a null text.
int KORDEX_SDK_EVT_AccessAlloc(tpKORDEX_SDK_EVT_ACCESS* r) {
  if (r == nullptr) return 0;
  *r = tpKORDEX_SDK_EVT_ACCESS{};
  allocCommonTexts(*r);
  r->text_e = allocEventText(KORDEX_SDK_EVT_TEXT_E_SIZE);
  return KORDEX_SDK_USER_DataAlloc(&r->user);
}

int KORDEX_SDK_EVT_AccessFree(tpKORDEX_SDK_EVT_ACCESS* r) {
  if (r == nullptr) return 0;
  freeCommonTexts(*r);
  freeEventText(r->text_e);
  return KORDEX_SDK_USER_DataFree(&r->user);
}

int KORDEX_SDK_EVT_EquipmentAlloc(tpKORDEX_SDK_EVT_EQUIPMENT* r) {
  if (r == nullptr) return 0;
  *r = tpKORDEX_SDK_EVT_EQUIPMENT{};
  allocCommonTexts(*r);
  KORDEX_SDK_USER_DataAlloc(&r->operator_user);
  return KORDEX_SDK_USER_DataAlloc(&r->supervisor_user);
}

int KORDEX_SDK_EVT_EquipmentFree(tpKORDEX_SDK_EVT_EQUIPMENT* r) {
  if (r == nullptr) return 0;
  freeCommonTexts(*r);
  KORDEX_SDK_USER_DataFree(&r->operator_user);
  return KORDEX_SDK_USER_DataFree(&r->supervisor_user);
}

KORDEX_SDK_RESULT KORDEX_SDK_EVT_Has(cKORDEX_CMD* handle, int startIndex, int* first,
                                     unsigned* second, int selector) {
  const KORDEX_SDK_RESULT r = KORDEX_SDK_SingleExchange(
      handle,
      [=](KORDEX_PACKET& p) {
        // The selector goes out ahead of the start index, the reverse of the parameter order.
        p.header('E', '2', 0, 1).u32(static_cast<uint32_t>(selector));
        p.u32(static_cast<uint32_t>(startIndex));
        return true;
      },
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        uint32_t a = 0;
        uint32_t b = 0;
        // Both values are read before either output is written, so a short reply does not leave
        // one new and one old.
        if (!reply.u32(8, &a) || !reply.u32(12, &b)) return KORDEX_SDK_RESULT_INVALID;
        if (first != nullptr) *first = static_cast<int>(a);
        if (second != nullptr) *second = b;
        return KORDEX_SDK_RESULT_OK;
      },
      nullptr);
  if (r == KORDEX_SDK_RESULT_NO_ANSWER) {
    if (first != nullptr) *first = kHasNoAnswer;
    if (second != nullptr) *second = 0;
  }
  return r;
}

KORDEX_SDK_RESULT KORDEX_SDK_EVT_Read(cKORDEX_CMD* handle, int eventId, int mode, void* out,
                                      int outSize) {
  // A size of at least 1 leaves room for the terminating zero and makes the cast to size_t in raw
  // mode valid.
  if (out == nullptr || outSize < 1) return KORDEX_SDK_RESULT_INVALID;
  return KORDEX_SDK_SingleExchange(
      handle,
      [=](KORDEX_PACKET& p) {
        p.header('E', '3', 0, 1).u32(static_cast<uint32_t>(eventId)).u32(static_cast<uint32_t>(mode));
        return true;
      },
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        if (reply.status() != 0) return KORDEX_SDK_RESULT_NOTHING;
        StoredEvent event;
        if (!readStoredEvent(reply, event)) return KORDEX_SDK_RESULT_INVALID;
        // Raw mode returns before any parsing, so it also delivers events whose type or field
        // count the record modes do not handle.
        if (mode == KORDEX_SDK_EVT_MODE_RAW) {
          KORDEX_CopyHubText(static_cast<char*>(out), static_cast<size_t>(outSize), event.line);
          return KORDEX_SDK_RESULT_OK;
        }
        return fillRecord(event, mode, out, outSize);
      },
      nullptr);
}

KORDEX_SDK_RESULT KORDEX_SDK_EVT_Delete(cKORDEX_CMD* handle, int eventId) {
  return eventCommand(handle, '4', eventId);
}

KORDEX_SDK_RESULT KORDEX_SDK_EVT_DeleteAll(cKORDEX_CMD* handle) {
  // The id -1 goes out as 0xFFFFFFFF, which stands for all events in this command.
  return KORDEX_SDK_EVT_Delete(handle, -1);
}

KORDEX_SDK_RESULT KORDEX_SDK_EVT_Delete_ByType(cKORDEX_CMD* handle, int eventType) {
  return eventCommand(handle, '5', eventType);
}

KORDEX_SDK_RESULT KORDEX_SDK_EVT_ReadAfter(cKORDEX_CMD* handle, int eventId) {
  return eventCommand(handle, '6', eventId);
}
