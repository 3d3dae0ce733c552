/*
 * Builds media packets, exchanges them with the hub under the command lock, and turns replies into
 * outputs and a result code. An add is first turned into a HubMedia by convert, which may itself
 * ask the hub about a printed code; only then is the lock taken, the packet sent, the reply read
 * and the lock released. Reading, deleting and code checking take the same path without that
 * conversion. Replies are taken from the handle, so all reading of them comes before the release.
 */
#include "hub-sdk/kordex_media_commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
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
#include "hub-sdk/kordex_user_commands.h"
#include "zavt/text_utils.h"
#include "zavt/u_string.h"

namespace {

// The two signatures only label the log line written when a command did not go through.
constexpr const char* kMediaAddSignature =
    "int KORDEX_SDK_MediaAdd(cKORDEX_CMD*, tpKORDEX_SDK_VANTOR_MEDIA*, char*, int*, int*, int*)";
constexpr const char* kMediaDeleteSignature =
    "int KORDEX_SDK_MediaDelete(cKORDEX_CMD*, uint32_t, char*, int*)";

constexpr const char* kNotConnected = "KORDEX NOT CONNECTED";
constexpr const char* kInvalidFormat = "ERROR: Media data invalid format";
constexpr const char* kInvalidType = "ERROR: Ivalid media type!";
constexpr const char* kGroupRange =
    "ERROR: Invalid parametrer, the group number must be between 0 and 254.";

// Applies to the trimmed data of an add, whatever its media type, before the type itself is looked
// at.
constexpr size_t kMinDataLength = 8;
// Both position limits fit the 16-bit template_position; 0 passes them too, because it asks the
// hub to choose.
constexpr int kFingerprintMaxPosition = 3000;
constexpr int kFaceMaxPosition = 65000;
// Template sizes are counted in decoded bytes, not in characters of the text.
constexpr size_t kFingerprintMinBytes = 498;
constexpr size_t kFingerprintMaxBytes = 512;
constexpr size_t kFaceMinBytes = 200;
constexpr size_t kFaceMaxBytes = 512;
constexpr size_t kCheckCodeTextSize = 100;
// A refusal that carries two values is at least this long; they sit at 96.
constexpr size_t kRefusalValuesOffset = 96;
// Reply bytes a status-0 media read must hold: up to the group bytes.
constexpr size_t kReadReplyMin = 40;

// The converted request, ready for the packet.
struct HubMedia {
  uint8_t hubType = 0;
  // For a printed code these are the hub's own two numbers, for raw data the last two fields of
  // the text, and for a template the position followed by 0.
  uint32_t first = 0;
  uint32_t second = 0;
  // Byte 0 holds the mark. Each later byte holds a group number plus one, or 0 where no group was
  // given.
  std::array<uint8_t, KORDEX_SDK_GROUP_BYTES> groups{};
  std::string desc;       // Latin-1, '?' for what it cannot hold
  std::string templ;      // template bytes (hub types 5 and 12)
  bool hasTemplate() const {
    return hubType == KORDEX_SDK_HUB_FINGERPRINT || hubType == KORDEX_SDK_HUB_FACE;
  }
};

// Filled by convert only when it returns false; on success it keeps its defaults.
struct Failure {
  int errorClass = 0;
  std::string message;
};

// A message with one placeholder leaves b unused, which printf allows. Text longer than the error
// buffer is cut by snprintf, never written past the end.
std::string format(const char* fmt, int a, int b = 0) {
  char text[KORDEX_SDK_ERROR_TEXT_SIZE];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

// A character that is not a hex digit counts as 0 instead of failing, so 'G' and '0' give the same
// value.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A default groups text: the mark, then `first`, then eighteen zeros.
std::string defaultGroups(int first) {
  std::string out = std::to_string(KORDEX_SDK_GROUP_MARK) + ";" + std::to_string(first);
  for (int i = 0; i < 18; ++i) out += ";0";
  return out;
}

bool takesDefaultGroups(int mediaType) {
  switch (mediaType) {
    case 0: case 1: case 3: case 4: case 5: case 7: case 12: case 16: case 17:
      return true;
    default:
      return false;
  }
}

bool acceptedHubType(int hubType) {
  // The range test must come before the shift: shifting a 32-bit value by a negative count or by
  // 32 or more is undefined. The mask 0x319FF has bits 0 to 8, 11, 12, 16 and 17 set, so type 12
  // passes and type 9 does not.
  return hubType >= 0 && hubType < 32 && ((KORDEX_SDK_HUB_MEDIA_TYPES >> hubType) & 1u) != 0;
}

// One group number of the groups text: false for anything but 0 to 254.
// Blanks around it are allowed; a piece of blanks counts as absent.
enum class GroupPiece { absent, number, bad };
// Tells an absent number from a wrong one, since convert skips the first and refuses the whole add
// for the second. " 7 " gives 7, "12x" and "255" are bad, and a blank piece is absent. The value
// is written only for a number.
GroupPiece parseGroup(const char* piece, int* value) {
  while (isBlank(*piece)) ++piece;
  if (*piece == '\0') return GroupPiece::absent;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise make a good
  // number look bad.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(piece, &end, 10);
  // An unmoved end pointer means that no digit was found.
  if (end == piece || errno != 0) return GroupPiece::bad;
  while (isBlank(*end)) ++end;
  if (*end != '\0' || v < 0 || v > 254) return GroupPiece::bad;
  *value = static_cast<int>(v);
  return GroupPiece::number;
}

// The request as the hub takes it: the type and data of the medium, its
// group bytes and its description. False with the failure.
bool convert(cKORDEX_CMD* handle, tpKORDEX_SDK_VANTOR_MEDIA& m, const std::string& groupsText,
             HubMedia& out, Failure& failure) {
  // Returns false so that a check can record its failure and leave convert in one statement.
  auto fail = [&](int cls, std::string message) {
    failure.errorClass = cls;
    failure.message = std::move(message);
    return false;
  };
  const std::string data = m.data;
  int hubType = 0;
  switch (m.media_type) {
    case KORDEX_SDK_MEDIA_CODE: {
      // Only these text lengths are put to the hub; other codes are refused without an exchange.
      const size_t n = data.size();
      if (n != 8 && n != 9 && n != 13 && n != 14 && n != 15)
        return fail(KORDEX_SDK_ERROR_MEDIA_FORMAT, kInvalidFormat);
      char text[kCheckCodeTextSize] = "";
      unsigned char type = 0;
      unsigned first = 0;
      unsigned second = 0;
      // This call takes and releases the command lock itself and sends its own packet, so convert
      // must be called with the lock free.
      const int r = KORDEX_SDK_MediaCheckCode(handle, m.data, text, sizeof text, &type, &first,
                                              &second);
      if (r == KORDEX_SDK_RESULT_NOTHING)
        return fail(KORDEX_SDK_ERROR_NOT_CONNECTED, "ERROR: cKORDEX not answered");
      if (r != 0) return fail(KORDEX_SDK_ERROR_MEDIA_FORMAT, kInvalidFormat);
      // The type comes from the hub here, yet it still has to pass the accepted-type test below
      // like one typed by the caller.
      hubType = type;
      out.first = first;
      out.second = second;
      break;
    }
    case KORDEX_SDK_MEDIA_FINGERPRINT: {
      hubType = KORDEX_SDK_HUB_FINGERPRINT;
      out.first = m.template_position;
      out.second = 0;
      if (m.template_position > kFingerprintMaxPosition)
        return fail(KORDEX_SDK_ERROR_POSITION, "ERROR: The position must be between 1 and 3000.");
      // Counted apart from the split: the split stops at 512 pieces, and a
      // longer template must be refused, not cut.
      const size_t pieces = static_cast<size_t>(std::count(data.begin(), data.end(), ' ')) + 1;
      // Pieces are blanks plus one, so 511 blanks make 512 pieces. Two blanks in a row count as an
      // extra piece.
      if (pieces < kFingerprintMinBytes || pieces > kFingerprintMaxBytes)
        return fail(KORDEX_SDK_ERROR_TEMPLATE_SIZE, "ERROR: The template should be 512 bytes.");
      // The split needs a writable, terminated text. It works on a copy, so the caller's data
      // stays whole, and the terminator is added because a vector has none.
      std::vector<char> copy(data.begin(), data.end());
      copy.push_back('\0');
      std::vector<char*> fields(kFingerprintMaxBytes);
      // The pieces point into the copy, which therefore has to outlive the loop below.
      const int n = u_split_string_safed(copy.data(), ' ', fields.data(),
                                         static_cast<int>(kFingerprintMaxBytes));
      // Each piece is read as hex and cut to its low byte: "4F" becomes 79, and "14F" would give
      // the same.
      for (int i = 0; i < n; ++i)
        out.templ += static_cast<char>(std::strtoul(fields[i], nullptr, 16) & 0xFF);
      break;
    }
    case KORDEX_SDK_MEDIA_RAW: {
      std::vector<char> copy(data.begin(), data.end());
      copy.push_back('\0');
      char* fields[4] = {};
      const int n = u_split_string_safed(copy.data(), ';', fields, 4);
      // "RAW;4;1;2" passes and gives hub type 4, first 1 and second 2. The word must match in
      // upper case.
      if (n != 4 || std::strcmp(fields[0], "RAW") != 0)
        return fail(KORDEX_SDK_ERROR_MEDIA_FORMAT, "ERROR: invalid format");
      // The caller names the hub type directly, so a number outside the mask is caught only by the
      // accepted-type test after the switch.
      hubType = utils_atoi(fields[1]);
      out.first = static_cast<uint32_t>(utils_atoi(fields[2]));
      out.second = static_cast<uint32_t>(utils_atoi(fields[3]));
      break;
    }
    case KORDEX_SDK_MEDIA_FACE: {
      hubType = KORDEX_SDK_HUB_FACE;
      out.first = m.template_position;
      out.second = 0;
      if (m.template_position > kFaceMaxPosition)
        return fail(KORDEX_SDK_ERROR_POSITION, "ERROR: The position must be between 1 and 19000.");
      // Two digits make one byte, so 400 characters give 200 bytes. An odd last character is
      // dropped by the division.
      const size_t count = data.size() / 2;
      if (count < kFaceMinBytes || count > kFaceMaxBytes)
        return fail(KORDEX_SDK_ERROR_TEMPLATE_SIZE, "ERROR: The template should be 200~512 bytes.");
      // High digit first: "4F" is 4 * 16 + 15 = 79.
      for (size_t i = 0; i < count; ++i)
        out.templ += static_cast<char>(hexDigit(data[2 * i]) * 16 + hexDigit(data[2 * i + 1]));
      break;
    }
    default:
      return fail(KORDEX_SDK_ERROR_MEDIA_TYPE, kInvalidType);
  }
  // Only the hub types an add may carry.
  if (!acceptedHubType(hubType)) return fail(KORDEX_SDK_ERROR_MEDIA_TYPE, kInvalidType);
  // The cast loses nothing, because the test above leaves only values under 32.
  out.hubType = static_cast<uint8_t>(hubType);

  // Group numbers: the split keeps at most 19 pieces: the default texts hold twenty
  // numbers, and the twentieth has no byte to go to.
  std::vector<char> copy(groupsText.begin(), groupsText.end());
  // The vector copied only the characters, so the split's end mark has to be added.
  copy.push_back('\0');
  char* pieces[KORDEX_SDK_MEDIA_MAX_GROUPS] = {};
  const int n = u_split_string_safed(copy.data(), ';', pieces, KORDEX_SDK_MEDIA_MAX_GROUPS);
  if (n > KORDEX_SDK_MEDIA_MAX_GROUPS)
    return fail(KORDEX_SDK_ERROR_GROUPS, "ERROR: The media can belong to a maximum of 19 groups.");
  // Every byte starts at 0, which is what a piece skipped below leaves behind as "no group".
  out.groups.fill(0);
  out.groups[0] = KORDEX_SDK_GROUP_MARK;
  for (int k = 0; k < n; ++k) {
    int value = 0;
    const GroupPiece g = parseGroup(pieces[k], &value);
    if (g == GroupPiece::absent) continue;
    if (g == GroupPiece::bad) return fail(KORDEX_SDK_ERROR_GROUP_RANGE, kGroupRange);
    // Adding one keeps group 0 apart from an absent group, and it is why 254 is the highest
    // number: 255 still fits the byte. Pieces 3, blank and 254 store 4, 0 and 255 in bytes 1, 2
    // and 3.
    out.groups[static_cast<size_t>(k) + 1] = static_cast<uint8_t>(value + 1);
  }

  // The description travels in Latin-1, at most 40 characters; the hub only
  // shows it, so what Latin-1 cannot hold goes as '?'.
  KORDEX_ToShownHubText(m.desc, out.desc);
  // Cutting after the conversion counts characters, since Latin-1 uses one byte for each; cutting
  // the UTF-8 text could split a character. The cap also bounds the length byte written into the
  // packet.
  if (out.desc.size() > static_cast<size_t>(KORDEX_SDK_MEDIA_DESC_MAX_LENGHT()))
    out.desc.resize(static_cast<size_t>(KORDEX_SDK_MEDIA_DESC_MAX_LENGHT()));
  return true;
}

void printRequest(const tpKORDEX_SDK_VANTOR_MEDIA& m) {
  constexpr const char* kName = "KORDEX_SDK_MediaAdd";
  KORDEX_SINC_DEBUG(kName, "\tMEDIA ID CONTROLLER: %d\r\n", static_cast<int>(m.id_controller));
  KORDEX_SINC_DEBUG(kName, "\tMEDIA USER ID CONTROLLER: %d\r\n",
                    static_cast<int>(m.user_id_controller));
  // Groups and description may be null in a valid request, and "%s" must not be given a null
  // pointer.
  KORDEX_SINC_DEBUG(kName, "\tMEDIA GROUPS: %s\r\n", m.groups != nullptr ? m.groups : "");
  KORDEX_SINC_DEBUG(kName, "\tMEDIA DESC: %s\r\n", m.desc != nullptr ? m.desc : "");
  KORDEX_SINC_DEBUG(kName, "\tMEDIA ENABLED: %d\r\n", m.enabled);
  KORDEX_SINC_DEBUG(kName, "\tMEDIA TEMPLATE POSITION: %d\r\n", m.template_position);
  KORDEX_SINC_DEBUG(kName, ">\tMEDIA TYPE: %d\r\n", m.media_type);
}

// Lets callers pass null for results they do not want.
void setInt(int* out, int value) {
  if (out != nullptr) *out = value;
}

}  // namespace

// The record is overwritten without freeing what it pointed to, so buffers it already holds must
// be freed first. Release the new ones with KORDEX_SDK_MEDIA_DataFree.
int KORDEX_SDK_MEDIA_DataAlloc(tpKORDEX_SDK_VANTOR_MEDIA* media) {
  if (media == nullptr) return 0;
  *media = tpKORDEX_SDK_VANTOR_MEDIA{};
  media->data = static_cast<char*>(std::calloc(KORDEX_SDK_MEDIA_DATA_SIZE, 1));
  media->groups = static_cast<char*>(std::calloc(KORDEX_SDK_MEDIA_GROUPS_SIZE, 1));
  media->desc = static_cast<char*>(std::calloc(KORDEX_SDK_MEDIA_DESC_SIZE, 1));
  return 0;
}

// Only for records whose buffers came from the C allocator, as the function above gives them.
// Since the pointers end up null and free accepts null, a second call does nothing.
void KORDEX_SDK_MEDIA_DataFree(tpKORDEX_SDK_VANTOR_MEDIA* media) {
  if (media == nullptr) return;
  for (char** text : {&media->data, &media->groups, &media->desc}) {
    std::free(*text);
    *text = nullptr;
  }
}

KORDEX_SDK_RESULT KORDEX_SDK_MediaAdd(cKORDEX_CMD* handle, tpKORDEX_SDK_VANTOR_MEDIA* media,
                                      char* errorText, int* errorClass, int* firstValue,
                                      int* secondValue, bool* sentUnanswered) {
  // The outputs are reset before the first check, so no early return leaves values from a previous
  // call.
  if (sentUnanswered != nullptr) *sentUnanswered = false;
  setInt(errorClass, KORDEX_SDK_ERROR_NONE);
  setInt(firstValue, 0);
  setInt(secondValue, 0);
  KORDEX_SetErrorText(errorText, "");
  // Records message and class and returns 1, the code shared by all refusals; the class is what
  // tells them apart. Once the lock is held its return value is ignored and result is set
  // separately.
  auto refuse = [&](int cls, const std::string& message) {
    KORDEX_SetErrorText(errorText, message.c_str());
    setInt(errorClass, cls);
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  };
  if (media == nullptr || media->data == nullptr)
    return refuse(KORDEX_SDK_ERROR_MEDIA_FORMAT, kInvalidFormat);
  tpKORDEX_SDK_VANTOR_MEDIA& m = *media;
  printRequest(m);

  // Trims in the caller's own buffer, so surrounding blanks do not count towards the minimum
  // length or reach the conversion.
  utils_trim(m.data);
  if (std::strlen(m.data) < kMinDataLength)
    return refuse(KORDEX_SDK_ERROR_MEDIA_SHORT,
                  format("ERROR: The media_data must be a minimum of %d characters",
                         static_cast<int>(kMinDataLength)));
  // An empty groups text takes the type's default, in the caller's buffer.
  std::string groupsText(KORDEX_TextView(m.groups));
  if (groupsText.empty()) {
    if (m.media_type == 11)
      groupsText = defaultGroups(255);
    else if (takesDefaultGroups(m.media_type))
      groupsText = defaultGroups(1);
    else
      return refuse(KORDEX_SDK_ERROR_GROUPS,
                    format("ERROR: The groups must be a minimum of %d characters [MEDIA TYPE: %d]",
                           1, m.media_type));
    // With a null groups pointer the size given is 0, and the default is used for this request
    // alone.
    KORDEX_CopyText(m.groups, m.groups != nullptr ? KORDEX_SDK_MEDIA_GROUPS_SIZE : 0,
                    groupsText.c_str());
  }
  if (m.user_id_controller == 0)
    return refuse(KORDEX_SDK_ERROR_USER_ZERO, "ERROR: The id_user_controller can not be 0");
  // The conversion asks the hub to interpret a printed code, so it runs
  // before the command lock is taken: the lock is not recursive.
  HubMedia hub;
  Failure failure;
  if (!convert(handle, m, groupsText, hub, failure)) return refuse(failure.errorClass, failure.message);

  // The write itself, under the command lock.
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  // 0 asks the hub to assign an id. This value decides further down whether the id in the reply
  // matters.
  const uint32_t requestedId = m.id_controller;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(handle, [&](KORDEX_PACKET& p) {
    // The order and widths of these fields are the packet format; moving or resizing one shifts
    // everything after it.
    p.header('M', '1').u32(requestedId).u32(m.user_id_controller).u8(hub.hubType).u8(m.enabled);
    p.zeros(2).u32(hub.first).u32(hub.second).bytes(hub.groups.data(), hub.groups.size());
    // The length byte is one more than the text: a full description of 40 characters gives 41.
    p.u8(0).u8(static_cast<uint8_t>(hub.desc.size() + 1)).text(hub.desc.c_str());
    // Only template types carry this tail. convert allows at most 512 bytes, so the length fits 16
    // bits.
    if (hub.hasTemplate())
      p.u16(static_cast<uint16_t>(hub.templ.size())).bytes(hub.templ.data(), hub.templ.size());
    return true;
  });

  // Result starts as 1, so a branch that only calls refuse already ends with the right code.
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_NOT_CONNECTED;
  if (exchanged == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    refuse(KORDEX_SDK_ERROR_NOT_CONNECTED, kNotConnected);
  } else if (exchanged == KORDEX_SDK_RESULT_BUSY) {
    // Busy after the retries is told by the result alone; message and class stay empty.
    result = KORDEX_SDK_RESULT_BUSY;
  } else if (exchanged != KORDEX_SDK_RESULT_OK) {
    // No answer and the other failures share one message. The flag below separates them, and it is
    // read under the lock so that it speaks of this exchange.
    refuse(KORDEX_SDK_ERROR_NOT_CONNECTED, "KORDEX not answered!");
    if (sentUnanswered != nullptr)
      *sentUnanswered =
          exchanged == KORDEX_SDK_RESULT_NO_ANSWER && KORDEX_SDK_LastPacketSent(handle);
  } else {
    KORDEX_REPLY reply(handle);
    const uint8_t status = reply.status();
    if (status != 0) {
      // The hub explains a refusal in Latin-1 from byte 4 on, while callers get UTF-8.
      std::string text = "MediaAdd Error: " + Latin1ToUtf8(reply.text(4));
      KORDEX_CopyUtf8(errorText, errorText != nullptr ? KORDEX_SDK_ERROR_TEXT_SIZE : 0, text);
      setInt(errorClass, KORDEX_SDK_ERROR_REFUSED);
      uint32_t a = 0;
      uint32_t b = 0;
      // The values fill bytes 96 to 99 and 100 to 103, so the reply must have at least 104 bytes.
      // Neither output is set unless both can be read.
      if (status == 7 && reply.size() > kRefusalValuesOffset + 7 &&
          reply.u32(kRefusalValuesOffset, &a) && reply.u32(kRefusalValuesOffset + 4, &b)) {
        setInt(firstValue, static_cast<int>(a));
        setInt(secondValue, static_cast<int>(b));
      }
    } else {
      // The position in the reply counts only when a template was sent without one; otherwise the
      // record's own position is kept.
      const bool askPosition = hub.hasTemplate() && m.template_position == 0;
      uint32_t id = 0;
      uint32_t position = m.template_position;
      if (!reply.u32(8, &id) || (askPosition && !reply.u32(12, &position))) {
        refuse(KORDEX_SDK_ERROR_NO_ID, KORDEX_SDK_Error_Description(handle, 1));
        result = KORDEX_SDK_RESULT_INVALID;
      } else {
        bool ok = true;
        // The record holds 16 bits: a position of 70000 would be stored as 4464, so it is refused
        // instead.
        if (askPosition && (position == 0 || position > 0xFFFF)) {
          char text[KORDEX_SDK_ERROR_TEXT_SIZE];
          std::snprintf(text, sizeof text, "KORDEX can not return a valid template position:\n%u!",
                        position);
          refuse(KORDEX_SDK_ERROR_NO_ID, text);
          ok = false;
        }
        // A medium that was sent with an id keeps it, whatever id the reply carries.
        uint32_t newId = requestedId;
        if (requestedId == 0) {
          if (id == 0) {
            // If the position was bad as well, this message replaces the one about the position.
            refuse(KORDEX_SDK_ERROR_NO_ID, "KORDEX can not return a valid position!");
            ok = false;
          } else if (id > KORDEX_SDK_HUB_ID_MAX) {
            char text[KORDEX_SDK_ERROR_TEXT_SIZE];
            std::snprintf(text, sizeof text, "KORDEX can not return a valid position:\n%u", id);
            refuse(KORDEX_SDK_ERROR_NO_ID, text);
            ok = false;
          } else {
            newId = id;
          }
        }
        // Only a complete success changes the record.
        if (ok) {
          m.id_controller = newId;
          // Nothing is cut off: the position is either the record's own 16-bit value or was
          // checked against 0xFFFF.
          m.template_position = static_cast<uint16_t>(position);
          result = KORDEX_SDK_RESULT_OK;
        }
      }
    }
  }

  KORDEX_Release(handle);
  if (result != KORDEX_SDK_RESULT_OK)
    KORDEX_LOG_NOT_TAKEN(kMediaAddSignature, "%s", handle->controller->transmit.webAddress);
  return result;
}

// Writes errorText only when the link was down, so callers should go by the result.
KORDEX_SDK_RESULT KORDEX_SDK_MediaDelete(cKORDEX_CMD* handle, uint32_t hubMediaId,
                                         char* errorText, int*) {
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(handle, [&](KORDEX_PACKET& p) {
    p.header('M', '2').u32(hubMediaId);
    return true;
  });
  // Any exchange failure other than a lost link, a busy hub included, keeps this value.
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_NO_ANSWER;
  if (exchanged == KORDEX_SDK_RESULT_OK) {
    // The hub's status byte becomes the result unchanged, so nonzero values here are the hub's own
    // codes.
    result = KORDEX_REPLY(handle).status();
  } else if (exchanged == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    KORDEX_SetErrorText(errorText, kNotConnected);
    result = KORDEX_SDK_RESULT_NOT_CONNECTED;
  }
  KORDEX_Release(handle);
  if (result == KORDEX_SDK_RESULT_NO_ANSWER)
    KORDEX_LOG_NOT_TAKEN(kMediaDeleteSignature, "%s", handle->controller->transmit.webAddress);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_MediaRead(cKORDEX_CMD* handle, tpKORDEX_SDK_VANTOR_MEDIA* media,
                                       char* errorText, int* errorClass) {
  // A refused lock returns before the outputs are cleared, so they keep what the caller had in
  // them.
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  auto clear = [&] {
    setInt(errorClass, KORDEX_SDK_ERROR_NONE);
    KORDEX_SetErrorText(errorText, "");
  };
  clear();
  if (media == nullptr) {
    // This check runs with the lock held, so it has to release it before leaving.
    KORDEX_Release(handle);
    return KORDEX_SDK_RESULT_INVALID;
  }
  const uint32_t id = media->id_controller;
  KORDEX_EXCHANGE_OPTIONS options;
  // Runs clear again on a retry, so nothing reported for an earlier attempt stays in the outputs.
  options.onRetry = clear;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(
      handle,
      [&](KORDEX_PACKET& p) {
        p.header('M', '3').u32(id);
        return true;
      },
      options);

  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_NOT_CONNECTED;
  if (exchanged == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    KORDEX_SetErrorText(errorText, kNotConnected);
    setInt(errorClass, KORDEX_SDK_ERROR_NOT_CONNECTED);
  } else if (exchanged != KORDEX_SDK_RESULT_OK) {
    KORDEX_SetErrorText(errorText, "KORDEX NOT ANSWERED");
    setInt(errorClass, KORDEX_SDK_ERROR_NOT_CONNECTED);
  } else {
    KORDEX_REPLY reply(handle);
    const uint8_t status = reply.status();
    if (status != 0) {
      // The hub's code goes out as the result, with an empty message and class 0.
      result = status;
    } else if (!reply.has(0, kReadReplyMin)) {
      // The 40 bytes cover everything up to the last group byte, at 20 + 19 = 39. The group loop
      // below reads the reply directly and relies on this check, as do the reads whose results are
      // not tested.
      KORDEX_SetErrorText(errorText, KORDEX_SDK_Error_Description(handle, 1));
      result = KORDEX_SDK_RESULT_INVALID;
    } else {
      uint8_t hubType = 0;
      uint32_t a = 0;
      reply.u8(4, &hubType);
      reply.u32(8, &media->user_id_controller);
      reply.u32(12, &a);
      // Each buffer may be null, and then that part is left out. The group bytes are listed as
      // they stand in the reply, each followed by ';', which takes at most 20 * 4 = 80 characters.
      if (media->groups != nullptr) {
        std::string groups;
        for (size_t i = 0; i < KORDEX_SDK_GROUP_BYTES; ++i)
          groups += std::to_string(reply.data()[20 + i]) + ";";
        KORDEX_CopyText(media->groups, KORDEX_SDK_MEDIA_GROUPS_SIZE, groups.c_str());
      }
      if (media->desc != nullptr)
        KORDEX_CopyHubText(media->desc, KORDEX_SDK_MEDIA_DESC_SIZE, reply.text(41),
                           static_cast<size_t>(KORDEX_SDK_MEDIA_DESC_MAX_LENGHT()));
      if (media->data != nullptr) {
        char text[64];
        // Type 4 shows bits 16 to 23, a dot, then the low 16 bits: 0x007B3039 reads "123.12345".
        // The top byte is ignored.
        if (hubType == 4)
          std::snprintf(text, sizeof text, "%03d.%05d", static_cast<int>((a >> 16) & 0xFF),
                        static_cast<int>(a & 0xFFFF));
        else if (hubType == 7)
          std::snprintf(text, sizeof text, "W32: %08X", a);
        else
          std::snprintf(text, sizeof text, "ERRRO NOT IMPLEMENTED YET");
        KORDEX_CopyText(media->data, KORDEX_SDK_MEDIA_DATA_SIZE, text);
      }
      result = KORDEX_SDK_RESULT_OK;
    }
  }
  KORDEX_Release(handle);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_MediaCheckCode(cKORDEX_CMD* handle, const char* code, char* textOut,
                                            int textSize, unsigned char* hubTypeOut,
                                            unsigned* firstOut, unsigned* secondOut) {
  // The code is sent exactly or not at all: with a '?' in it, it would be
  // another code, perhaps another person's.
  std::string latin1;
  // Checked before the lock is taken, so a code that cannot be sent costs no exchange.
  if (code == nullptr || !KORDEX_ToHubText(code, latin1)) return KORDEX_SDK_RESULT_INVALID;
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  // Any nonzero setting is sent as 1.
  const uint8_t customer = options_kordex_sdk.customer_mode.load() != 0 ? 1 : 0;
  KORDEX_EXCHANGE_OPTIONS options;
  options.retryBusy = false;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(
      handle,
      [&](KORDEX_PACKET& p) {
        p.header('M', '4', 0, customer).text(latin1.c_str());
        return true;
      },
      options);

  // Busy, silence and other failures all end as this value, which convert reports as a hub that
  // did not answer.
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_NOTHING;
  if (exchanged == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    result = KORDEX_SDK_RESULT_NOT_CONNECTED;
  } else if (exchanged == KORDEX_SDK_RESULT_OK) {
    KORDEX_REPLY reply(handle);
    uint8_t type = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    // All three values are read into locals first, so a refusal or a short reply leaves the
    // caller's outputs untouched.
    if (reply.status() != 0 || !reply.u8(2, &type) || !reply.u32(4, &first) ||
        !reply.u32(8, &second)) {
      result = KORDEX_SDK_RESULT_INVALID;
    } else {
      if (hubTypeOut != nullptr) *hubTypeOut = type;
      if (firstOut != nullptr) *firstOut = first;
      if (secondOut != nullptr) *secondOut = second;
      if (textOut != nullptr && textSize > 0)
        KORDEX_CopyHubText(textOut, static_cast<size_t>(textSize), reply.text(12));
      result = KORDEX_SDK_RESULT_OK;
    }
  }
  KORDEX_Release(handle);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_MediaRawConvert(cKORDEX_CMD*, int, unsigned, unsigned,
                                             const unsigned char*, char* textOut, int textSize) {
  // A size of 0 or less leaves the buffer alone, as there is no room even for the terminator.
  if (textOut != nullptr && textSize > 0) textOut[0] = '\0';
  return KORDEX_SDK_RESULT_INVALID;
}
