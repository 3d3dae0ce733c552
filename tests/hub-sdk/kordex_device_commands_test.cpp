// Device commands against the hub simulator.
#include "hub-sdk/kordex_device_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "device_fixture.h"
#include "hub-sdk/kordex_master_files.h"
#include "zavt/aes_text.h"
#include "zavt/settings.h"

namespace {

using namespace vantor::test;
using hubsim::HubSimulator;

// The tests fill the simulator's device model with modules, files and settings, call one SDK
// function on the shared handle, and then look at three places: the returned code, the packet
// bytes in the journal, and what the model did with them. Arguments are chosen so that byte order
// and chunk limits show in those bytes. Several tests also check that the handle's lock is free
// after a failure, because a lock left taken would block the next command.
class DeviceCommandsTest : public DeviceTest {
 protected:
  // Needs at least one packet in the journal, as back() on an empty list is undefined. A call that
  // is refused before sending leaves the previous packet here.
  std::string lastPacket() { return hub_->journal().entries().back().body; }
  // The module must have been put into the hub first, because the result of the lookup is
  // dereferenced without a check.
  std::vector<std::string> received(uint32_t id) { return hub_->device().master(id)->received; }

  // Starts with a text of its own, so that a message a command writes can be told from an
  // untouched buffer.
  char error_[KORDEX_SDK_ERROR_TEXT_SIZE] = "stale";
};

// Each command to a module: its packet, and what the module was told.
TEST_F(DeviceCommandsTest, ModuleCommandsCarryTheirBytesAndReachTheModule) {
  // The id has two different bytes that are not zero, so a swapped byte order would show in the
  // packet.
  putMaster(0x0102);
  cKORDEX_CMD* h = handle_.get();
  struct Case {
    const char* name;
    std::function<int()> call;
    std::string packet;
    std::string note;
  };
  const std::string id = bytes({0, 0, 1, 2});
  // The packets share one shape: two command characters, two parameter bytes, the module id with
  // its high byte first, then what the command adds. The parameter's place differs: key 5 goes
  // into the second byte, while the bio value goes into the first, raised by one for 33 and sent
  // as 255 for 34. The events flag fills the first of its four bytes, but the fingerprint number 9
  // the last.
  const std::vector<Case> cases = {
      {"reset", [&] { return KORDEX_SDK_MASTER_Reset(h, 0x102, error_); }, "R1" + bytes({0, 0}) + id,
       "reset"},
      {"key", [&] { return KORDEX_SDK_MASTER_GUI_SendKey(h, 0x102, 5, error_); },
       "MA" + bytes({0, 5}) + id, "key 5"},
      {"firmware", [&] { return KORDEX_SDK_MASTER_FirmwareWrite(h, 0x102, 2, error_); },
       "M9" + bytes({0, 2}) + id, "firmware 2"},
      {"bio 33", [&] { return KORDEX_SDK_MASTER_BIO_Resinc(h, 0x102, 33, error_); },
       "ME" + bytes({34, 0}) + id, "bio 34"},
      {"bio 34", [&] { return KORDEX_SDK_MASTER_BIO_Resinc(h, 0x102, 34, error_); },
       "ME" + bytes({255, 0}) + id, "bio 255"},
      {"events", [&] { return KORDEX_SDK_MASTER_EnableEventsNow(h, 0x102, 1, error_); },
       "E7" + bytes({0, 0}) + id + bytes({1, 0, 0, 0}), "events 1"},
      {"capture", [&] { return KORDEX_SDK_MASTER_CaptureFingerPrint(h, 0x102, error_); },
       "B3" + bytes({0, 0}) + id, "capture"},
      {"save", [&] { return KORDEX_SDK_MASTER_FingerPrint_SaveNow(h, 0x102, 9, error_); },
       "B5" + bytes({0, 0}) + id + bytes({0, 0, 0, 9}), "fingerprint 9"},
      {"disconnect", [&] { return KORDEX_SDK_MASTER_Disconnect(h, 0x102, error_); },
       "MF" + bytes({0, 0}) + id + "DISCONNECT KORDEX" + '\0', "string DISCONNECT KORDEX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
    // The packet shows what the SDK sent, and the note below what the module made of it; a wrong
    // offset could pass one check but not both.
    EXPECT_EQ(lastPacket(), c.packet);
    EXPECT_EQ(received(0x102).back(), c.note);
  }
  // A module the hub does not hold: the hub's status comes back.
  EXPECT_EQ(KORDEX_SDK_MASTER_Reset(h, 77, error_), hubsim::kStatusNoSuchThing);
  EXPECT_EQ(KORDEX_SDK_MASTER_Ping(h, 77, error_), hubsim::kStatusNoSuchThing);
}

TEST_F(DeviceCommandsTest, AModuleTextIsShownWithQuestionMarksForWhatLatin1CannotHold) {
  putMaster(3);
  EXPECT_EQ(KORDEX_SDK_MASTER_SEND_String(handle_.get(), 3, "Olá 😀", error_), 0);
  // The letter á becomes the single byte 0xE1, and the emoji, four bytes in UTF-8, becomes one
  // question mark and not four.
  EXPECT_EQ(received(3).back(), "string Ol\xE1 ?");
}

TEST_F(DeviceCommandsTest, ListsCountsAndPingsTheModules) {
  putMaster(1);
  // This module is held by the hub but does not answer a ping, so it appears in the full list and
  // not in the online one.
  putMaster(2, false);
  putMaster(3);
  char list[512];
  int count = -1;
  ASSERT_EQ(KORDEX_SDK_MASTER_List(handle_.get(), list, sizeof list, &count, error_), 0);
  EXPECT_EQ(count, 3);
  // Each record is id, name and address, ended by the byte 4. The literals are split after \x04
  // because a digit that follows directly would be read as part of the escape.
  EXPECT_EQ(std::string(list),
            "1;Reader 1;10.0.0.1\x04" "2;Reader 2;10.0.0.1\x04" "3;Reader 3;10.0.0.1\x04");
  // The '\0' is added apart from the literal, whose own terminating zero would not become part of
  // the string.
  EXPECT_EQ(lastPacket(), "M5" + bytes({1, 0}) + "K0617List\x02K0617List" + '\0');

  // Only the modules that answer a ping.
  char online[512] = "stale";
  ASSERT_EQ(KORDEX_SDK_MASTER_ListOnLine(handle_.get(), online, sizeof online, &count, error_), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(online), "1;Reader 1;10.0.0.1\x04" "3;Reader 3;10.0.0.1\x04");

  // A cut list stays terminated within the caller's room.
  char small[8];
  ASSERT_EQ(KORDEX_SDK_MASTER_List(handle_.get(), small, sizeof small, &count, error_), 0);
  // Eight bytes of room give seven characters and the zero, even in the middle of a record.
  EXPECT_EQ(std::string(small), "1;Reade");

  unsigned modules = 0;
  EXPECT_EQ(KORDEX_SDK_MASTER_Count(handle_.get(), &modules, error_), 0);
  EXPECT_EQ(modules, 3u);

  hub_->device().clear();
  EXPECT_EQ(KORDEX_SDK_MASTER_List(handle_.get(), list, sizeof list, &count, error_),
            KORDEX_SDK_RESULT_NOTHING);
  // An empty hub sets the count to 0 and does not leave the value of the earlier call.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_ListOnLine(handle_.get(), online, sizeof online, &count, error_),
            KORDEX_SDK_RESULT_NOTHING);
  // The buffer still held the two online modules; a list with nothing in it must empty it.
  EXPECT_STREQ(online, "");

  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(KORDEX_SDK_MASTER_List(handle_.get(), list, sizeof list, &count, error_),
            KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_STREQ(error_, "KORDEX error!");
}

TEST_F(DeviceCommandsTest, DeviceInformationFillsTheRecord) {
  putMaster(9, true, "192.168.10.20");
  tpKORDEX_SDK_DEV_INFO info{};
  ASSERT_EQ(KORDEX_SDK_MASTER_GetDevInfo(handle_.get(), 9, &info, error_), 0);
  EXPECT_STREQ(info.text0, "Reader 9");
  EXPECT_STREQ(info.text1, "model");
  EXPECT_STREQ(info.text2, "serial");
  EXPECT_STREQ(info.address, "192.168.10.20");
  // The address as one number with its first part highest: 192 is C0, 168 is A8, 10 is 0A and 20
  // is 14.
  EXPECT_EQ(info.addressValue, 0xC0A80A14u);
  // The numbers differ from each other, so two fields filled the wrong way round would be noticed.
  EXPECT_EQ(info.number6, 6);
  EXPECT_EQ(info.number9, 9);
  EXPECT_EQ(info.number8, 8);
  EXPECT_EQ(info.number10, 10);
  EXPECT_EQ(info.number11, 11);
  EXPECT_EQ(info.id, 9);
  EXPECT_EQ(KORDEX_SDK_MASTER_GetDevInfo(handle_.get(), 10, &info, error_),
            hubsim::kStatusNoSuchThing);
}

TEST_F(DeviceCommandsTest, ConfigurationValuesAndTheirDefault) {
  // The stored name is the three parts, each followed by a semicolon, which is the form ConfigRead
  // must build from its separate arguments.
  hub_->device().setConfig("rede;dns;primario;", "8.8.8.8");
  char out[32];
  ASSERT_EQ(KORDEX_SDK_ConfigRead(handle_.get(), "rede", "dns", "primario", "none", out, sizeof out),
            0);
  EXPECT_STREQ(out, "8.8.8.8");
  // The 32 is sizeof out: the caller's room is sent to the hub along with the name.
  EXPECT_EQ(lastPacket(), "R0" + bytes({0, 0, 0, 0, 0, 32}) + "rede;dns;primario;" + '\0');

  // A value the hub does not hold: its status, and the default stays.
  EXPECT_EQ(KORDEX_SDK_ConfigRead(handle_.get(), "x", "y", "z", "none", out, sizeof out),
            hubsim::kStatusNoSuchThing);
  EXPECT_STREQ(out, "none");
  // An exchange that fails leaves the default too.
  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(KORDEX_SDK_ConfigRead(handle_.get(), "rede", "dns", "primario", "none", out, sizeof out),
            KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_STREQ(out, "none");
}

TEST_F(DeviceCommandsTest, HubCommandsAndSerialNumbers) {
  EXPECT_EQ(KORDEX_SDK_UTILS_Ping(handle_.get()), 0);
  // This command is its two characters alone, with no parameter bytes behind them.
  EXPECT_EQ(lastPacket(), "C2");
  EXPECT_EQ(KORDEX_SDK_Exit(handle_.get()), 0);
  EXPECT_EQ(KORDEX_SDK_CMEDIA_Reset(handle_.get()), 0);
  EXPECT_EQ(hub_->device().hubCommands(), (std::vector<std::string>{"exit", "cmedia reset"}));

  unsigned serial = 0;
  EXPECT_EQ(KORDEX_SDK_PRODUCAO_GerarSN(handle_.get(), &serial, "K-600", error_), 0);
  EXPECT_EQ(serial, 1u);
  // The text goes out without a terminating zero, unlike the name in a configuration read.
  EXPECT_EQ(lastPacket(), "P0" + bytes({0, 0, 0, 0, 0, 0}) + "K-600");
  EXPECT_EQ(KORDEX_SDK_PRODUCAO_GerarSN(handle_.get(), &serial, "", error_), 1);
  EXPECT_STREQ(error_, "NO TEXT");

  unsigned position = 0;
  EXPECT_EQ(KORDEX_SDK_FingerPrint_GetFreePos(handle_.get(), &position, error_), 0);
  EXPECT_EQ(position, 1u);

  // Once sent, exit and reset are done, answered or not.
  ASSERT_TRUE(hub_->setListening(false));
  // With the listener closed this still returns 0, while the ping right after it reports that no
  // answer came.
  EXPECT_EQ(KORDEX_SDK_Exit(handle_.get()), 0);
  EXPECT_EQ(KORDEX_SDK_UTILS_Ping(handle_.get()), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_EQ(KORDEX_SDK_FingerPrint_GetFreePos(handle_.get(), &position, error_),
            KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_STREQ(error_, "KORDEX not answered!");
  EXPECT_EQ(KORDEX_SDK_UTILS_DirList(handle_.get(), "/", nullptr, 0), -1);
  EXPECT_EQ(KORDEX_SDK_UTILS_FileInfo(handle_.get(), "/", nullptr, 0), -1);
  // These limits take no handle, so they are known without a hub.
  EXPECT_EQ(KORDEX_SDK_MODULE_DESC_MAX_LENGHT(), 20);
  EXPECT_EQ(KORDEX_SDK_ACTION_DESC_MAX_LENGHT(), 48);
}

TEST_F(DeviceCommandsTest, DatabaseConnectionDetailsAreDecipheredWithTheSettingsKey) {
  // The same sixteen bytes as the hexadecimal setting below, two digits to a byte; the simulator
  // enciphers with the one and the SDK deciphers with the other.
  const std::array<uint8_t, 16> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  hub_->device().setDbConnection("host=10.0.0.5 user=hub;vantor;5432", key);
  vantor::Settings::instance().set("hub_dbconn_key", "0102030405060708090a0b0c0d0e0f10");
  char a[KORDEX_SDK_DB_CONN_TEXT_SIZE] = "";
  char b[KORDEX_SDK_DB_CONN_TEXT_SIZE] = "";
  int c = 0;
  ASSERT_EQ(KORDEX_SDK_GetKordexDbConnStr(handle_.get(), a, b, &c), 0);
  // The parts do not come back in the order of the arguments: the first goes to the second buffer,
  // the second to the first, and the third is returned as a number.
  EXPECT_STREQ(b, "host=10.0.0.5 user=hub");
  EXPECT_STREQ(a, "vantor");
  EXPECT_EQ(c, 5432);
  EXPECT_EQ(lastPacket(), "D2");

  // Another key: the text does not authenticate, nothing is written.
  vantor::Settings::instance().set("hub_dbconn_key", "ff02030405060708090a0b0c0d0e0f10");
  char other[KORDEX_SDK_DB_CONN_TEXT_SIZE] = "kept";
  EXPECT_EQ(KORDEX_SDK_GetKordexDbConnStr(handle_.get(), other, b, &c), 2);
  EXPECT_STREQ(other, "kept");
  vantor::Settings::instance().set("hub_dbconn_key", "");
  EXPECT_EQ(KORDEX_SDK_GetKordexDbConnStr(handle_.get(), other, b, &c), 1);
}

// A 2500-byte read goes in chunks of 1024 at the offsets they reach.
TEST_F(DeviceCommandsTest, FilesAreReadInChunksAtTheirOffsets) {
  putMaster(4);
  std::string content(3000, '\0');
  // The pattern repeats every 256 bytes and 1024 is a multiple of that, so chunks at multiples of
  // 1024 look alike. The offsets are therefore checked in the journal as well as the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  hub_->device().putFile(4, "fw.bin", content);
  std::vector<char> out(2500, 'x');
  int read = -1;
  ASSERT_EQ(KORDEX_SDK_MASTER_ReadFile(handle_.get(), 4, "fw.bin", out.data(), 2500, 0, &read,
                                       error_),
            0);
  EXPECT_EQ(read, 2500);
  EXPECT_EQ(std::string(out.begin(), out.end()), content.substr(0, 2500));
  std::vector<std::pair<uint32_t, uint32_t>> asked;  // chunk size, offset
  for (const auto& e : hub_->journal().entries()) {
    uint32_t size = 0, offset = 0;
    // The chunk size is at byte 8 and the offset at byte 12, behind the four header bytes and the
    // four of the module id.
    hubsim::detail::getU32(e.body, 8, &size);
    hubsim::detail::getU32(e.body, 12, &offset);
    asked.emplace_back(size, offset);
  }
  // 2500 is 1024 + 1024 + 452, and the last chunk starts at 2048. The third request asks only for
  // what is still missing.
  EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{1024, 0}, {1024, 1024}, {452, 2048}}));

  // The end of the file ends the read early; an unknown file is the hub's
  // status.
  ASSERT_EQ(KORDEX_SDK_MASTER_ReadFile(handle_.get(), 4, "fw.bin", out.data(), 2500, 2000, &read,
                                       error_),
            0);
  // The file has 3000 bytes and the read starts at 2000, so 1000 are left although 2500 were asked
  // for.
  EXPECT_EQ(read, 1000);
  EXPECT_EQ(KORDEX_SDK_MASTER_ReadFile(handle_.get(), 4, "none", out.data(), 10, 0, &read, error_),
            hubsim::kStatusNoSuchThing);
}

// A hub that claims more bytes than its reply holds is refused before any of
// it is read; one that sends more than was asked for fills only the room.
TEST_F(DeviceCommandsTest, AFileChunkIsReadOnlyWithinWhatArrived) {
  uint32_t claimed = 2000;
  std::string sent(10, 'A');
  // The handler captures by reference, so changing claimed later changes its next reply without
  // setting the command again.
  hub_->setCommand('F', '1', [&](const std::string& packet, HubSimulator&) {
    std::string data;
    hubsim::PutU32(data, claimed);
    return hubsim::ReplyPacket(packet, 0, data + sent);
  });
  std::vector<char> out(100, 'x');
  int read = -1;
  // The reply claims 2000 bytes and carries 10, so it contradicts itself and none of it is used.
  EXPECT_EQ(KORDEX_SDK_MASTER_ReadFile(handle_.get(), 1, "f", out.data(), 100, 0, &read, error_),
            KORDEX_SDK_RESULT_INVALID);
  EXPECT_EQ(read, 0);
  // The first byte of the output is cleared, so the caller finds an empty text there and not the
  // old content.
  EXPECT_EQ(out[0], '\0');

  // Now the claim is true, but the caller asks for only four bytes.
  claimed = 10;
  std::fill(out.begin(), out.end(), 'x');
  EXPECT_EQ(KORDEX_SDK_MASTER_ReadFile(handle_.get(), 1, "f", out.data(), 4, 0, &read, error_), 0);
  EXPECT_EQ(read, 4);
  // The fifth byte is still 'x': nothing was written past the four that were asked for, not even a
  // terminating zero.
  EXPECT_EQ(std::string(out.data(), 5), std::string("AAAA") + 'x');
  EXPECT_TRUE(lockIsFree());
}

TEST_F(DeviceCommandsTest, FilesAreWrittenInChunksAndRemoved) {
  putMaster(4);
  // Exactly one full chunk, then one byte more: 1024 must not cause an empty second packet, and
  // 1025 must send its last byte in a packet of its own.
  for (int size : {1024, 1025}) {
    SCOPED_TRACE(size);
    hub_->journal().clear();
    std::string data(static_cast<size_t>(size), '\0');
    // With 251 the pattern does not line up with the chunks: byte 1024 is 20 while byte 0 is 0, so
    // a second chunk taken from the start of the data would show.
    for (int i = 0; i < size; ++i) data[static_cast<size_t>(i)] = static_cast<char>(i % 251);
    int written = -1;
    ASSERT_EQ(KORDEX_SDK_MASTER_SaveFile(handle_.get(), 4, "cfg.dat", data.data(), size, 0,
                                         &written, error_),
              0);
    EXPECT_EQ(written, size);
    EXPECT_EQ(hub_->device().file(4, "cfg.dat"), data);
    const auto entries = hub_->journal().entries();
    ASSERT_EQ(entries.size(), size == 1024 ? 1u : 2u);
    // 18 + name length + 1 + chunk.
    EXPECT_EQ(entries[0].body.size(), 18u + 7 + 1 + 1024);
    if (size == 1025) {
      EXPECT_EQ(entries[1].body.size(), 18u + 7 + 1 + 1);
    }
  }
  EXPECT_EQ(KORDEX_SDK_MASTER_RemoveFile(handle_.get(), 4, "cfg.dat", error_), 0);
  EXPECT_EQ(lastPacket(), "F4" + bytes({0, 0, 0, 0, 0, 4, 8}) + "cfg.dat");
  // The model has no such file any more, so the second removal gets the hub's status.
  EXPECT_FALSE(hub_->device().file(4, "cfg.dat"));
  EXPECT_EQ(KORDEX_SDK_MASTER_RemoveFile(handle_.get(), 4, "cfg.dat", error_),
            hubsim::kStatusNoSuchThing);
}

// Arguments a command cannot send: nothing reaches the hub and the lock is
// free again.
TEST_F(DeviceCommandsTest, RefusedArgumentsSendNothing) {
  std::vector<char> out(16);
  int n = 0;
  char text[16];
  // Longer than a file name in a packet may be.
  const std::string longName(300, 'n');
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
  };
  // The character ƒ lies outside Latin-1. In a text shown on a module it would become a question
  // mark, but in a file or configuration name that would mean a different name, so these calls are
  // refused.
  const std::vector<Case> cases = {
      {"read without output",
       [&] { return KORDEX_SDK_MASTER_ReadFile(handle_.get(), 1, "f", nullptr, 16, 0, &n, error_); },
       1},
      {"read without count",
       [&] { return KORDEX_SDK_MASTER_ReadFile(handle_.get(), 1, "f", out.data(), 16, 0, nullptr, error_); },
       1},
      {"read of a name Latin-1 cannot hold",
       [&] { return KORDEX_SDK_MASTER_ReadFile(handle_.get(), 1, "ƒ.bin", out.data(), 16, 0, &n, error_); },
       7},
      {"write without data",
       [&] { return KORDEX_SDK_MASTER_SaveFile(handle_.get(), 1, "f", nullptr, 5, 0, &n, error_); },
       7},
      {"write of a name too long",
       [&] {
         return KORDEX_SDK_MASTER_SaveFile(handle_.get(), 1, longName.c_str(), "x", 1, 0, &n, error_);
       },
       7},
      {"remove of a name Latin-1 cannot hold",
       [&] { return KORDEX_SDK_MASTER_RemoveFile(handle_.get(), 1, "ƒ", error_); }, 7},
      {"configuration without room",
       [&] { return KORDEX_SDK_ConfigRead(handle_.get(), "a", "b", "c", "d", text, 0); }, 7},
      {"configuration name Latin-1 cannot hold",
       [&] { return KORDEX_SDK_ConfigRead(handle_.get(), "a", "ƒ", "c", "d", text, sizeof text); },
       7},
      {"device information without record",
       [&] { return KORDEX_SDK_MASTER_GetDevInfo(handle_.get(), 1, nullptr, error_); }, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.result);
    // The journal is not cleared between the cases, so it has to stay empty through the whole
    // table.
    EXPECT_EQ(hub_->journal().size(), 0u);
    // A refusal that returned early with the lock held would make the next command on this handle
    // wait.
    EXPECT_TRUE(lockIsFree());
  }
}

TEST_F(DeviceCommandsTest, ALinkThatIsNotUsableSaysSo) {
  // The module exists, so the failure can only come from the link and not from an unknown id.
  putMaster(1);
  linkNeverUsable();
  EXPECT_EQ(KORDEX_SDK_MASTER_Ping(handle_.get(), 1, error_), KORDEX_SDK_RESULT_NOT_CONNECTED);
  EXPECT_STREQ(error_, "KORDEX NOT CONNECTED");
  std::vector<char> out(16);
  int read = -1;
  // The file read reports the same code as the plain command, and like it sends nothing and gives
  // the lock back.
  EXPECT_EQ(KORDEX_SDK_MASTER_ReadFile(handle_.get(), 1, "f", out.data(), 16, 0, &read, error_),
            KORDEX_SDK_RESULT_NOT_CONNECTED);
  EXPECT_EQ(hub_->journal().size(), 0u);
  EXPECT_TRUE(lockIsFree());
}

}  // namespace
