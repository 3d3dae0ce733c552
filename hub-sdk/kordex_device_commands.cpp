/*
 * Sends one command per function to the hub and turns the reply into a result code and output
 * values. A packet builder and a reply reader are passed to KORDEX_SDK_SingleExchange, which does
 * the locking, sending and waiting; the small helpers at the top supply both for the plain
 * commands. Commands that return data use their own reader, which takes the status from the reply
 * header and the payload from offset 4 on. Listing the modules that are online builds on the
 * module list and the ping, so it runs many exchanges, one after another.
 */
#include "hub-sdk/kordex_device_commands.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hub-sdk/kordex_debug.h"
#include "hub-sdk/kordex_hub_text.h"
#include "hub-sdk/kordex_link.h"
#include "hub-sdk/kordex_single_exchange.h"
#include "platform/decoder_keys.h"
#include "zavt/aes_text.h"
#include "zavt/ip_text.h"
#include "zavt/text_utils.h"
#include "zavt/u_string.h"

namespace {

// Goes into the error text when the list gets no answer; the other commands that set such a text
// use KORDEX_TEXT_NOT_ANSWERED.
constexpr const char* kListNotAnswered = "KORDEX error!";
// The request text of the module list.
constexpr const char* kListRequest = "K0617List";
// Room for the pieces of the list reply, although only the first two, the count and the list, are
// read.
constexpr int kListMaxPieces = 100;
// Bounds how many entries are split out of the list, and with it how many pings one online listing
// can send.
constexpr int kListMaxEntries = 200;
// Longest part of one entry that is examined and copied to the online list.
constexpr size_t kListEntryMax = 512;
// Room for the fields of a device information reply; the highest one read is field 11.
constexpr int kDevInfoFields = 20;
// A biometric resynchronisation of this many or more asks for everything.
constexpr int kBioResincAll = 34;
constexpr uint8_t kBioResincAllByte = 255;

// The packet of a command that carries only the module id.
KORDEX_BUILD idPacket(char group, char command, int id, uint8_t byte2 = 0, uint8_t selector = 0) {
  // Captured by value because the builder runs after this function has returned, when references
  // to its parameters would dangle. The id follows the header as 32 bits, so -1 goes out as
  // 0xFFFFFFFF.
  return [=](KORDEX_PACKET& p) {
    p.header(group, command, byte2, selector).u32(static_cast<uint32_t>(id));
    return true;
  };
}

// For commands about the hub as a whole, which have no module id to send.
KORDEX_BUILD headerPacket(char group, char command) {
  return [=](KORDEX_PACKET& p) {
    p.header(group, command);
    return true;
  };
}

// Two bytes only: the group and the command.
KORDEX_BUILD shortPacket(char group, char command) {
  return [=](KORDEX_PACKET& p) {
    p.u8(static_cast<uint8_t>(group)).u8(static_cast<uint8_t>(command));
    return true;
  };
}

// The result is the hub's own status byte, so a refusal by the hub reaches the caller.
KORDEX_SDK_RESULT statusCommand(cKORDEX_CMD* handle, const KORDEX_BUILD& build, char* errorText) {
  return KORDEX_SDK_SingleExchange(handle, build, KORDEX_ReplyStatus, errorText);
}

// Any reply gives 0 here, even one whose status byte reports a refusal. Use statusCommand where
// the caller must see that refusal.
KORDEX_SDK_RESULT answeredCommand(cKORDEX_CMD* handle, const KORDEX_BUILD& build,
                                  char* errorText) {
  return KORDEX_SDK_SingleExchange(handle, build, KORDEX_ReplyAnswered, errorText);
}

// A command whose outcome is that it went out, whatever came back.
KORDEX_SDK_RESULT sentCommand(cKORDEX_CMD* handle, const KORDEX_BUILD& build) {
  const KORDEX_SDK_RESULT r =
      KORDEX_SDK_SingleExchange(handle, build, KORDEX_ReplyAnswered, nullptr);
  // Only the missing answer is turned into success; an unusable link or a refused lock still
  // reaches the caller.
  return r == KORDEX_SDK_RESULT_NO_ANSWER ? KORDEX_SDK_RESULT_OK : r;
}

// A splittable copy of a text.
std::vector<char> splitCopy(const std::string& text) {
  // The splitter works on a mutable, zero-terminated buffer and hands back pointers to its pieces,
  // so the vector must live as long as those pieces are used.
  std::vector<char> out(text.begin(), text.end());
  out.push_back('\0');
  return out;
}

}  // namespace

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_Ping(cKORDEX_CMD* handle, int id, char* errorText) {
  return statusCommand(handle, idPacket('M', '7', id), errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_Reset(cKORDEX_CMD* handle, int id, char* errorText) {
  return statusCommand(handle, idPacket('R', '1', id), errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_GUI_SendKey(cKORDEX_CMD* handle, int id, int key,
                                                char* errorText) {
  // The key travels in the selector byte, so only its low 8 bits are sent: 256 would arrive as 0.
  return statusCommand(handle, idPacket('M', 'A', id, 0, static_cast<uint8_t>(key)), errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_FirmwareWrite(cKORDEX_CMD* handle, int id, int value,
                                                  char* errorText) {
  // As with the key, only the low 8 bits of the value go out.
  return statusCommand(handle, idPacket('M', '9', id, 0, static_cast<uint8_t>(value)), errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_Count(cKORDEX_CMD* handle, unsigned* count, char* errorText) {
  return KORDEX_SDK_SingleExchange(
      handle, headerPacket('M', 'C'),
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        uint32_t n = 0;
        // A reply too short for the number leaves count as it was. Otherwise count is written
        // before the status is looked at, so a caller can find a number there together with a
        // non-zero result.
        if (!reply.u32(4, &n)) return KORDEX_SDK_RESULT_INVALID;
        if (count != nullptr) *count = n;
        return static_cast<KORDEX_SDK_RESULT>(reply.status());
      },
      errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_EnableEventsNow(cKORDEX_CMD* handle, int id, int value,
                                                    char* errorText) {
  return answeredCommand(
      handle,
      [=](KORDEX_PACKET& p) {
        // Three zeros fill the value byte up to four bytes behind the id.
        p.header('E', '7').u32(static_cast<uint32_t>(id)).u8(static_cast<uint8_t>(value)).zeros(3);
        return true;
      },
      errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_BIO_Resinc(cKORDEX_CMD* handle, int id, int n,
                                               char* errorText) {
  // Byte 2 carries n + 1 below the limit: 0 becomes 1 and 33 becomes 34. From 34 on it is 255.
  const uint8_t count = n < kBioResincAll ? static_cast<uint8_t>(n + 1) : kBioResincAllByte;
  return statusCommand(handle, idPacket('M', 'E', id, count), errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_SEND_String(cKORDEX_CMD* handle, int id, const char* text,
                                                char* errorText) {
  std::string latin1;
  // The lossy conversion suits a text that is only displayed: a character Latin-1 lacks becomes
  // '?' and the command still goes out. ConfigRead uses the strict conversion instead.
  KORDEX_ToShownHubText(text, latin1);
  return statusCommand(
      handle,
      [&](KORDEX_PACKET& p) {
        p.header('M', 'F').u32(static_cast<uint32_t>(id)).text(latin1.c_str());
        return true;
      },
      errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_Disconnect(cKORDEX_CMD* handle, int id, char* errorText) {
  return KORDEX_SDK_MASTER_SEND_String(handle, id, KORDEX_SDK_MASTER_DISCONNECT_TEXT, errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_FingerPrint_SaveNow(cKORDEX_CMD* handle, int id, int value,
                                                        char* errorText) {
  return answeredCommand(
      handle,
      [=](KORDEX_PACKET& p) {
        // The value takes a full 32 bits here, unlike the single byte of EnableEventsNow.
        p.header('B', '5').u32(static_cast<uint32_t>(id)).u32(static_cast<uint32_t>(value));
        return true;
      },
      errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_CaptureFingerPrint(cKORDEX_CMD* handle, int id,
                                                       char* errorText) {
  return statusCommand(handle, idPacket('B', '3', id), errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_FingerPrint_GetFreePos(cKORDEX_CMD* handle, unsigned* position,
                                                    char* errorText) {
  KORDEX_SINGLE_EXCHANGE how;
  how.noAnswerText = KORDEX_TEXT_NOT_ANSWERED;
  return KORDEX_SDK_SingleExchange(
      handle, headerPacket('B', '4'),
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        uint32_t free = 0;
        // The status is tested first, so the position is read only from an accepted reply. A
        // refusal and a reply that is too short both give 1 and leave position unchanged.
        if (reply.status() != 0 || !reply.u32(4, &free)) return KORDEX_SDK_RESULT_NOT_CONNECTED;
        if (position != nullptr) *position = free;
        return KORDEX_SDK_RESULT_OK;
      },
      errorText, how);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_List(cKORDEX_CMD* handle, char* out, int outSize, int* count,
                                         char* errorText) {
  KORDEX_SINGLE_EXCHANGE how;
  how.noAnswerText = kListNotAnswered;
  return KORDEX_SDK_SingleExchange(
      handle,
      [](KORDEX_PACKET& p) {
        // The request holds the list name twice with the 0x02 separator between them, the same
        // separator that divides the reply.
        p.header('M', '5', 1).text(kListRequest, false).u8(KORDEX_SDK_LIST_SEPARATOR);
        p.text(kListRequest);
        return true;
      },
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        std::vector<char> text = splitCopy(reply.text(4));
        char* pieces[kListMaxPieces] = {};
        const int n = u_split_string_safed(text.data(), KORDEX_SDK_LIST_SEPARATOR, pieces,
                                           kListMaxPieces);
        // A usable reply has a count and a list, as in "2", 0x02, then the entries. With fewer
        // than two pieces there is no list to copy, and neither count nor out is touched.
        if (n < 2) return KORDEX_SDK_RESULT_INVALID;
        const int modules = utils_atoi(pieces[0]);
        // Set before the test for zero, so the caller gets a count of 0 along with the "nothing"
        // result; out is not written in that case.
        KORDEX_SetOut(count, modules);
        if (modules == 0) return KORDEX_SDK_RESULT_NOTHING;
        if (out != nullptr && outSize > 0)
          KORDEX_CopyHubText(out, static_cast<size_t>(outSize), pieces[1]);
        return KORDEX_SDK_RESULT_OK;
      },
      errorText, how);
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_ListOnLine(cKORDEX_CMD* handle, char* out, int outSize,
                                               int* count, char* errorText) {
  // Emptied before anything is sent, so an early return does not leave an old list in the caller's
  // buffer.
  KORDEX_CopyText(out, outSize > 0 ? static_cast<size_t>(outSize) : 0, "");
  // The full list goes to a buffer of its own, so a small out does not limit which modules get
  // pinged.
  std::vector<char> list(KORDEX_SDK_MASTER_LIST_SIZE, '\0');
  int listed = 0;
  const KORDEX_SDK_RESULT r =
      KORDEX_SDK_MASTER_List(handle, list.data(), KORDEX_SDK_MASTER_LIST_SIZE, &listed, errorText);
  // Apart from "nothing", every failure of the list becomes 1, so a busy hub or a missing answer
  // cannot be told from a lost link here. The caller's count is not written on this path.
  if (r != KORDEX_SDK_RESULT_OK)
    return r == KORDEX_SDK_RESULT_NOTHING ? KORDEX_SDK_RESULT_NOTHING
                                          : KORDEX_SDK_RESULT_NOT_CONNECTED;
  KORDEX_SetOut(count, 0);
  std::vector<char*> entries(kListMaxEntries);
  const int n =
      u_split_string_safed(list.data(), KORDEX_SDK_LIST_ENTRY_END, entries.data(), kListMaxEntries);
  if (n <= 0) return KORDEX_SDK_RESULT_NOTHING;
  std::string online;
  int answered = 0;
  for (int i = 0; i < n; ++i) {
    // Kept whole as a separate copy, because the accepted entry is appended unchanged while its
    // fields are cut from another copy.
    const std::string entry(entries[i], strnlen(entries[i], kListEntryMax));
    std::vector<char> fields = splitCopy(entry);
    char* parts[3] = {};
    // An entry needs at least three fields: "5;Door" gives two and is skipped without a ping,
    // "5;Door;1" gives three and module 5 is pinged.
    if (u_split_string_safed(fields.data(), ';', parts, 3) <= 2) continue;
    // Each ping is an exchange of its own, so the total time grows with the number of modules,
    // above all when some do not answer.
    if (KORDEX_SDK_MASTER_Ping(handle, utils_atoi(parts[0]), errorText) != KORDEX_SDK_RESULT_OK)
      continue;
    online += entry;
    online += KORDEX_SDK_LIST_ENTRY_END;
    ++answered;
  }
  KORDEX_CopyUtf8(out, outSize > 0 ? static_cast<size_t>(outSize) : 0, online);
  // Counts the modules that answered, even if out was too small to hold all their entries.
  KORDEX_SetOut(count, answered);
  return KORDEX_SDK_RESULT_OK;
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_GetDevInfo(cKORDEX_CMD* handle, int id,
                                               tpKORDEX_SDK_DEV_INFO* info, char* errorText) {
  if (info == nullptr) return KORDEX_SDK_RESULT_INVALID;
  return KORDEX_SDK_SingleExchange(
      handle, idPacket('M', 'D', id),
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        // A refused request returns before the record is cleared, so the caller's earlier contents
        // survive it.
        const KORDEX_SDK_RESULT status = reply.status();
        if (status != 0) return status;
        std::vector<char> text = splitCopy(reply.text(4));
        char* fields[kDevInfoFields] = {};
        const int n = u_split_string_safed(text.data(), ';', fields, kDevInfoFields);
        // Fields beyond those received read as empty text, so a shorter reply still fills the
        // record: with six fields, 0 to 5 are taken from the reply and the rest are handled as "".
        auto field = [&](int i) -> const char* { return i < n ? fields[i] : ""; };
        auto copy = [&](char* out, size_t size, int i) { KORDEX_CopyHubText(out, size, field(i)); };
        // Clears the whole record, so the unused ends of the text arrays hold zeros and no old
        // data.
        std::memset(info, 0, sizeof *info);
        copy(info->text2, sizeof info->text2, 2);
        copy(info->text3, sizeof info->text3, 3);
        copy(info->text4, sizeof info->text4, 4);
        copy(info->address, sizeof info->address, 5);
        copy(info->text0, sizeof info->text0, 0);
        copy(info->text1, sizeof info->text1, 1);
        info->number6 = utils_atoi(field(6));
        info->number7 = utils_atoi(field(7));
        info->number9 = utils_atoi(field(9));
        info->number8 = utils_atoi(field(8));
        info->number11 = utils_atoi(field(11));
        info->id = id;
        // Made from the same field 5 that is copied as text into address, so both forms describe
        // one address.
        info->addressValue = ZAVT_get_ip(field(5));
        // Stored in 16 bits, so a larger number wraps: 70000 would become 4464.
        info->number10 = static_cast<uint16_t>(utils_atoi(field(10)));
        return KORDEX_SDK_RESULT_OK;
      },
      errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_ConfigRead(cKORDEX_CMD* handle, const char* a, const char* b,
                                        const char* c, const char* defaultText, char* out,
                                        int outSize) {
  if (out == nullptr || outSize <= 0) return KORDEX_SDK_RESULT_INVALID;
  std::memset(out, 0, static_cast<size_t>(outSize));
  // The default goes in before any step that can fail. On a bad name, a lost link or a refusal by
  // the hub, out therefore still holds it.
  KORDEX_CopyUtf8(out, static_cast<size_t>(outSize), KORDEX_TextView(defaultText));
  // The names identify the value: sent exactly or not at all.
  std::string names;
  // Each name is closed by ';', the last one too: "net", "ip" and "port" give "net;ip;port;".
  for (const char* name : {a, b, c}) {
    std::string latin1;
    if (!KORDEX_ToHubText(name, latin1)) return KORDEX_SDK_RESULT_INVALID;
    names += latin1 + ";";
  }
  KORDEX_SINGLE_EXCHANGE how;
  // Replaces the single exchange's own options with the general defaults, under which the request
  // is repeated while the hub is busy.
  how.exchange = KORDEX_EXCHANGE_OPTIONS{};
  return KORDEX_SDK_SingleExchange(
      handle,
      [&](KORDEX_PACKET& p) {
        // The hub is told how much room the caller has, ahead of the names.
        p.header('R', '0').u32(static_cast<uint32_t>(outSize)).text(names.c_str());
        return true;
      },
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        const KORDEX_SDK_RESULT status = reply.status();
        if (status != 0) return status;
        // A reply of four bytes has no payload and counts as an empty value. It is given as one
        // space, which overwrites the default, so an empty setting differs from a failed read.
        const std::string value = reply.size() < 5 ? std::string(" ") : reply.text(4);
        KORDEX_CopyHubText(out, static_cast<size_t>(outSize), value);
        return KORDEX_SDK_RESULT_OK;
      },
      nullptr, how);
}

KORDEX_SDK_RESULT KORDEX_SDK_UTILS_Ping(cKORDEX_CMD* handle) {
  return answeredCommand(handle, shortPacket('C', '2'), nullptr);
}

KORDEX_SDK_RESULT KORDEX_SDK_Exit(cKORDEX_CMD* handle) {
  return sentCommand(handle, headerPacket('C', '6'));
}

KORDEX_SDK_RESULT KORDEX_SDK_CMEDIA_Reset(cKORDEX_CMD* handle) {
  return sentCommand(handle, headerPacket('C', 'A'));
}

KORDEX_SDK_RESULT KORDEX_SDK_GetKordexDbConnStr(cKORDEX_CMD* handle, char* outA, char* outB,
                                                int* outC) {
  std::string cipherText;
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_SingleExchange(
      handle, shortPacket('D', '2'),
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        // Only the text is taken out here; deciphering waits until the exchange is over and the
        // lock is free again.
        cipherText = reply.text(4);
        return KORDEX_SDK_RESULT_OK;
      },
      nullptr);
  if (exchanged != KORDEX_SDK_RESULT_OK) return exchanged;
  const std::optional<tpHubDbConnKey> key = HUB_DbConnKey();
  if (!key) return KORDEX_SDK_RESULT_NOT_CONNECTED;
  char* clear = nullptr;
  const int deciphered = AES_String_Decrypt(cipherText.c_str(), key->data(), &clear);
  // The decipher code is returned as the result, and the three outputs stay as the caller left
  // them.
  if (deciphered != 0) return deciphered;
  char* fields[3] = {};
  const int n = u_split_string_safed(clear, ';', fields, 3);
  auto field = [&](int i) -> const char* { return i < n ? fields[i] : ""; };
  // The order is crossed: the first field goes to outB and the second to outA. For "x;y;3", outB
  // gets "x", outA gets "y" and outC gets 3. A null text output is passed with a size of 0.
  KORDEX_CopyHubText(outB, outB != nullptr ? KORDEX_SDK_DB_CONN_TEXT_SIZE : 0, field(0));
  KORDEX_CopyHubText(outA, outA != nullptr ? KORDEX_SDK_DB_CONN_TEXT_SIZE : 0, field(1));
  KORDEX_SetOut(outC, utils_atoi(field(2)));
  // The clear text holds a password: wiped before it is freed.
  std::memset(clear, 0, std::strlen(clear));
  std::free(clear);
  return KORDEX_SDK_RESULT_OK;
}

KORDEX_SDK_RESULT KORDEX_SDK_PRODUCAO_GerarSN(cKORDEX_CMD* handle, unsigned* number,
                                              const char* text, char* errorText) {
  if (handle != nullptr)
    KORDEX_PRINT("%s:%d", handle->hubAddress, static_cast<int>(handle->commandPort));
  std::string latin1;
  KORDEX_ToShownHubText(text, latin1);
  KORDEX_SINGLE_EXCHANGE how;
  how.noAnswerText = KORDEX_TEXT_NOT_ANSWERED;
  const KORDEX_SDK_RESULT r = KORDEX_SDK_SingleExchange(
      handle,
      [&](KORDEX_PACKET& p) {
        // Eight bytes, the two command letters and six zeros, come before the text.
        p.u8('P').u8('0').zeros(6).text(latin1.c_str(), false);
        return true;
      },
      [&](const KORDEX_REPLY& reply) -> KORDEX_SDK_RESULT {
        uint32_t serial = 0;
        // The serial number counts only with status 0 and a reply long enough to hold it; anything
        // else is handled as a refusal.
        if (reply.status() == 0 && reply.u32(4, &serial)) {
          if (number != nullptr) *number = serial;
          return KORDEX_SDK_RESULT_OK;
        }
        // The refusal text starts at offset 8, behind the four bytes where an accepted reply has
        // its number. It arrives as Latin-1 and is converted before it is copied and printed.
        const std::string refusal = Latin1ToUtf8(reply.text(8));
        KORDEX_CopyUtf8(errorText, errorText != nullptr ? KORDEX_SDK_ERROR_TEXT_SIZE : 0, refusal);
        KORDEX_PRINT("%d %.200s", static_cast<int>(reply.status()), refusal.c_str());
        return KORDEX_SDK_RESULT_NOT_CONNECTED;
      },
      errorText, how);
  KORDEX_PRINT("...");
  return r;
}

// Fixed answers that send nothing and leave out untouched.
int KORDEX_SDK_UTILS_DirList(cKORDEX_CMD*, const char*, char*, int) { return -1; }
int KORDEX_SDK_UTILS_FileInfo(cKORDEX_CMD*, const char*, char*, int) { return -1; }
