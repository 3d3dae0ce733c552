// The hub simulator's own parts: its records, its journal, and the program.
#include "hub_simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>

#include "support/child_process.h"
#include "support/hub_fixture.h"

namespace {

using namespace vantor::test;
using namespace hubsim;

TEST(HubRecordsTest, IdsAreTheLowestFree) {
  HubRecords records;
  EXPECT_EQ(records.putUser(HubUser{}), 1u);
  EXPECT_EQ(records.putUser(HubUser{}), 2u);
  EXPECT_EQ(records.putUser(HubUser{}), 3u);
  EXPECT_TRUE(records.eraseUser(2));
  EXPECT_FALSE(records.eraseUser(2));
  // Ids 1 and 3 are still in use here, so the gap at 2 is handed out before the count goes on to
  // 4.
  EXPECT_EQ(records.lowestFreeUserId(), 2u);
  EXPECT_EQ(records.putUser(HubUser{}), 2u);
  EXPECT_EQ(records.putUser(HubUser{}), 4u);

  HubUser top;
  // kMaxHubId is the last id a record may carry. One above it is refused with 0, which is never
  // handed out as an id and so can serve as the failure value.
  top.id = kMaxHubId;
  EXPECT_EQ(records.putUser(top), kMaxHubId);
  top.id = kMaxHubId + 1;
  EXPECT_EQ(records.putUser(top), 0u);

  // Users and media count their ids apart.
  EXPECT_EQ(records.putMedia(HubMedia{}), 1u);
  // An id given by the caller is kept even when it leaves a gap: after 1 the table holds 7, and 2
  // to 6 stay free.
  HubMedia m;
  m.id = 7;
  m.ownerId = 3;
  m.groups[0] = 90;
  EXPECT_EQ(records.putMedia(m), 7u);
  ASSERT_TRUE(records.media(7).has_value());
  EXPECT_EQ(records.media(7)->ownerId, 3u);
  EXPECT_EQ(records.allMedia().size(), 2u);
  records.clear();
  EXPECT_TRUE(records.users().empty());
  EXPECT_EQ(records.lowestFreeMediaId(), 1u);
}

TEST(HubRecordsTest, FullTableHasNoFreeId) {
  HubRecords records;
  // Takes every id from 1 to the maximum, so the search finds no gap. A record that leaves its id
  // unset must then be refused with 0 instead of replacing one that is there.
  for (uint32_t id = 1; id <= kMaxHubId; ++id) {
    HubMedia m;
    m.id = id;
    records.putMedia(m);
  }
  EXPECT_EQ(records.lowestFreeMediaId(), 0u);
  EXPECT_EQ(records.putMedia(HubMedia{}), 0u);
}

TEST(HubRecordsTest, UserTextFields) {
  HubUser plain;
  plain.text = "Maria";
  EXPECT_FALSE(plain.structured());
  EXPECT_EQ(plain.fields(), std::vector<std::string>{"Maria"});
  HubUser structured;
  // A leading 0x04 marks the text as structured, and each further one separates two fields, so two
  // in a row give the empty third field. The literal is split after the first mark because a hex
  // escape takes in all hex digits that follow, and the A of "Ana" is one.
  structured.text = std::string("\x04") + "Ana\x04Silva\x04\x04" + "12";
  EXPECT_TRUE(structured.structured());
  EXPECT_EQ(structured.fields(), (std::vector<std::string>{"Ana", "Silva", "", "12"}));
}

TEST(HubJournalTest, DecodesPackets) {
  // Bytes 4 to 7 are the argument with the high byte first, so 0, 0, 0, 17 reads as 17, and what
  // follows is the payload.
  DecodedPacket d = DecodedPacket::decode(bytes({'U', '1', 0, 0, 0, 0, 0, 17, 1, 2}));
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(d.group, 'U');
  EXPECT_EQ(d.command, '1');
  EXPECT_TRUE(d.hasArgument);
  EXPECT_EQ(d.argument, 17);
  EXPECT_EQ(d.payload, bytes({1, 2}));
  EXPECT_EQ(d.text(), "U1 00 00 arg=17 payload=[01 02]");
  EXPECT_FALSE(DecodedPacket::decode("ab").valid);
  // Four bytes are the header alone. The text then ends after the two hex bytes, with neither an
  // argument nor a payload part.
  DecodedPacket header = DecodedPacket::decode(bytes({'C', '2', 0, 0}));
  EXPECT_FALSE(header.hasArgument);
  EXPECT_EQ(header.text(), "C2 00 00");
}

TEST(HubSimulatorTest, RefusesAddressesOffLoopback) {
  SimulatorOptions options;
  options.address = "10.0.0.1";
  options.dir = freshDir("hubsim-refuse");
  HubSimulator hub(options);
  std::string error;
  EXPECT_FALSE(hub.start(&error));
  EXPECT_NE(error.find("loopback"), std::string::npos) << error;
}

class HubSimulatorWithHandle : public HubTest {};

TEST_F(HubSimulatorWithHandle, UnknownCommandsAndPathsAreJournalled) {
  // No handler is set for Z9. The SDK still reports OK because a reply came; the refusal is in the
  // reply's status byte, the ff that stands where the request had 2.
  ASSERT_EQ(send(bytes({'Z', '9', 1, 2})), KORDEX_SDK_RESULT_OK);
  KORDEX_REPLY reply(handle_.get());
  EXPECT_EQ(reply.status(), ZAVT::hubwire::kStatusUnknownCommand);
  auto entries = hub_->journal().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].replied);
  EXPECT_EQ(entries[0].note, "unknown command");
  EXPECT_EQ(entries[0].reply.text(), "Z9 01 ff");
  EXPECT_NE(entries[0].text().find("POST /cws/kordex/OldProtocol.ZAVT?clienteid=7"),
            std::string::npos)
      << entries[0].text();
  EXPECT_GT(entries[0].wallMs, 0);
}

// The program: it prints where it listens and where its CA file is, and a
// handle that trusts that CA gets its commands answered.
TEST(HubSimulatorProgram, PrintsWhereItListensAndServes) {
  const std::string dir = freshDir("hubsim-program");
  ChildProcess hubsim;
  std::string error;
  // Port 0 lets the system choose free ports, so the test can't collide with another server. The
  // real ports are then read from the program's output.
  ASSERT_TRUE(hubsim.start({binaryDir() + "/tools/hubsim/hubsim", "--address", "127.0.0.1",
                            "--port", "0", "--link-port", "0", "--event-port", "0",
                            "--kiosk-port", "0", "--dir", dir},
                           {}, &error))
      << error;
  std::vector<std::string> listen, ca;
  ASSERT_TRUE(hubsim.waitForOutput(std::regex("CA file (\\S+)\n"), &ca)) << hubsim.err();
  ASSERT_TRUE(hubsim.waitForOutput(std::regex(R"(listening on https://(127\.0\.0\.1:[0-9]+) )"),
                                   &listen))
      << hubsim.out();
  // The pattern wants a first digit from 1 to 9, so a printed port 0, the number asked for instead
  // of the one bound, would not match.
  EXPECT_TRUE(hubsim.waitForOutput(std::regex(R"(command link on 127\.0\.0\.1:[1-9][0-9]*)")))
      << hubsim.out();
  std::vector<std::string> kiosk;
  EXPECT_TRUE(hubsim.waitForOutput(std::regex(R"(kiosk on (127\.0\.0\.1:[1-9][0-9]*))"), &kiosk))
      << hubsim.out();
  EXPECT_EQ(hubsim.out().find("admin interface"), std::string::npos);  // only when asked for
  EXPECT_EQ(ca[1], dir + "/ca.pem");
  // The CA must be set before the handle sends, or the handle has no reason to trust the
  // simulator's certificate.
  vantor::Settings::instance().set("hub_ca_file", ca[1]);
  cKORDEX_CMD handle(3, listen[1].c_str());
  KORDEX_SDK_SetTimeOutSec(&handle, kGenerousReplySec);
  EXPECT_EQ(sendCommand(&handle, bytes({'C', '2', 0, 0})), KORDEX_SDK_RESULT_OK);
  // Its journal line reaches the output.
  EXPECT_TRUE(hubsim.waitForOutput(std::regex("clienteid=3 C2 00 00"))) << hubsim.out();
  // The kiosk answers, with no card to give.
  char card[KORDEX_SDK_KIOSK_CARD_SIZE] = "";
  char kioskError[KORDEX_SDK_ERROR_TEXT_SIZE] = "";
  EXPECT_EQ(KORDEX_SDK_TOTEM_EmitirCartao(&handle, kiosk[1].c_str(), card, kioskError, nullptr), 1);
  EXPECT_STREQ(kioskError, "KIOSK: NO CARD");
  // Exit code 0 after SIGTERM shows that the program handles the signal and ends by itself.
  EXPECT_EQ(hubsim.stop(SIGTERM, kStopGuard), 0) << hubsim.err();
}

TEST(HubSimulatorProgram, RefusesBadOptions) {
  // 70000 is above 65535, the highest port. Each option is tried alone, so that every one of them
  // has its own range check proved.
  for (const char* option :
       {"--link-port", "--event-port", "--kiosk-port", "--admin-port", "--port"}) {
    ChildProcess hubsim;
    ASSERT_TRUE(hubsim.start({binaryDir() + "/tools/hubsim/hubsim", option, "70000"}));
    EXPECT_EQ(hubsim.wait(), 2) << option;
    EXPECT_NE(hubsim.err().find("usage: hubsim"), std::string::npos) << option;
  }
}

}  // namespace
