// Media commands against the hub simulator.
#include "hub-sdk/kordex_media_commands.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "access_fixture.h"
#include "support/scoped_state.h"

namespace {

using namespace vantor::test;
using hubsim::HubSimulator;

// A fingerprint template text of `count` hex bytes separated by blanks.
std::string fingerprint(size_t count) {
  // Three bytes give "00 01 02": two digits each, with a blank between but none at the end. Values
  // start again at 00 after FF.
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    // Two digits and the terminator need three characters. The remainder by 256 keeps the number
    // within two digits.
    char piece[4];
    std::snprintf(piece, sizeof piece, "%02X", static_cast<unsigned>(i % 256));
    if (i > 0) out += ' ';
    out += piece;
  }
  return out;
}

// The bytes fingerprint(count) stands for.
std::string fingerprintBytes(size_t count) {
  // This must follow the same sequence as fingerprint(), because tests compare the bytes the hub
  // received with this string.
  std::string out;
  for (size_t i = 0; i < count; ++i) out += static_cast<char>(i % 256);
  return out;
}

std::string groupsText(std::initializer_list<int> numbers) {
  // Every number is followed by ';', the last one too, which is the form MediaRead writes: {90, 1}
  // becomes "90;1;".
  std::string out;
  for (int n : numbers) out += std::to_string(n) + ";";
  return out;
}

// The fixture gives every test a user 1 to own its media, a way to fill a record, and outputs
// shared by all adds.
class MediaCommandsTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    // A fatal failure in the base setup only returns from that function. Without this check,
    // putUser would run against a hub that may not have been set up.
    if (HasFatalFailure()) return;
    putUser(1);
  }

  // A medium of user 1 with the given type, data and groups.
  void fill(MediaRecord& m, uint8_t type, const std::string& data, const std::string& groups = "0",
            const std::string& desc = "") {
    // The controller id and the template position are left as the record has them. Tests that need
    // a position or another owner set it after this call.
    m->user_id_controller = 1;
    m->enabled = 1;
    m->media_type = type;
    setText(m->data, KORDEX_SDK_MEDIA_DATA_SIZE, data);
    setText(m->groups, KORDEX_SDK_MEDIA_GROUPS_SIZE, groups);
    setText(m->desc, KORDEX_SDK_MEDIA_DESC_SIZE, desc);
  }

  int add(MediaRecord& m) {
    // Every add writes to the same four outputs, so a test must check them before its next add.
    return KORDEX_SDK_MediaAdd(handle_.get(), m.get(), error_, &class_, &first_, &second_);
  }

  // Answers every media add with status 0 and the given media id and
  // template position.
  void answerAddWith(uint32_t id, uint32_t position) {
    // The id and position are captured by value because the handler stays installed after this
    // helper has returned. The reply consists of three 32-bit fields, and the add reads its media
    // id from the second and the template position from the third.
    hub_->setCommand('M', '1', [id, position](const std::string& packet, HubSimulator&) {
      std::string data;
      hubsim::PutU32(data, 1);
      hubsim::PutU32(data, id);
      hubsim::PutU32(data, position);
      return hubsim::ReplyPacket(packet, 0, data);
    });
  }

  // These starting values show whether a call wrote its outputs, as long as no earlier call in the
  // same test has.
  char error_[KORDEX_SDK_ERROR_TEXT_SIZE] = "stale";
  int class_ = -1;
  int first_ = -1;
  int second_ = -1;
};

TEST_F(MediaCommandsTest, RawMediumIsWrittenByteForByteReadBackAndDeleted) {
  MediaRecord m;
  fill(m, KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0", "0;3", "Portão");
  ASSERT_EQ(add(m), 0) << error_;
  EXPECT_EQ(class_, 0);
  // The hub chose this id, and the add wrote it into the caller's record, where later reads and
  // deletes take it from.
  EXPECT_EQ(m->id_controller, 1u);

  // The media id is sent as 0 because the hub assigns it; the owner 1 follows. The hub type is the
  // byte at index 12, and the number 1234 travels as 0x04D2. At index 24 begins a block of 20
  // group bytes: the mark 90, then each group plus one, so "0;3" becomes 1 and 4.
  std::string expected = bytes({'M', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0,
                                0, 0, 0x04, 0xD2, 0, 0, 0, 0, 90, 1, 4});
  // Three group bytes are in place already, and 17 zeros fill the block of 20.
  expected += std::string(17, '\0');
  // The description's length is a 16-bit number that counts the terminator: six Latin-1 characters
  // and the zero make 7. In UTF-8 the same text would be one byte longer.
  expected += bytes({0, 7});
  expected += std::string("Port\xE3o") + '\0';
  EXPECT_EQ(packets(), std::vector<std::string>{expected});

  auto stored = hub_->records().media(1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ownerId, 1u);
  EXPECT_EQ(stored->hubType, 1);
  EXPECT_EQ(stored->first, 1234u);
  EXPECT_EQ(stored->description, "Port\xE3o");

  MediaRecord back;
  back->id_controller = 1;
  ASSERT_EQ(KORDEX_SDK_MediaRead(handle_.get(), back.get(), error_, &class_), 0) << error_;
  EXPECT_EQ(back->user_id_controller, 1u);
  // The groups come back as the hub's raw bytes, with the mark, the added one and the padding, not
  // as the "0;3" that was written. Passing this text to an add would therefore not give the same
  // groups.
  EXPECT_EQ(std::string(back->groups), groupsText({90, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0}));
  EXPECT_STREQ(back->desc, "Portão");
  EXPECT_STREQ(back->data, "ERRRO NOT IMPLEMENTED YET");

  ASSERT_EQ(KORDEX_SDK_MediaDelete(handle_.get(), 1, error_, &class_), 0);
  EXPECT_FALSE(hub_->records().media(1));
  EXPECT_EQ(packets().back(), bytes({'M', '2', 0, 0, 0, 0, 0, 1}));
  // Reading a deleted medium gives NOTHING, which tells an id the hub doesn't hold from a failed
  // exchange.
  EXPECT_EQ(KORDEX_SDK_MediaRead(handle_.get(), back.get(), error_, &class_),
            KORDEX_SDK_RESULT_NOTHING);
}

TEST_F(MediaCommandsTest, ReadBackTextsOfWiegandNumbers) {
  MediaRecord w26;
  // The text splits the number at 16 bits: 12 * 65536 + 345 has 12 above and 345 below, padded to
  // "012.00345".
  fill(w26, KORDEX_SDK_MEDIA_RAW, "RAW;4;" + std::to_string(12 * 65536 + 345) + ";0");
  ASSERT_EQ(add(w26), 0) << error_;
  MediaRecord w32;
  // 3735928559 is 0xDEADBEEF. It needs all 32 bits, so parsing it as a signed int would not hold
  // it.
  fill(w32, KORDEX_SDK_MEDIA_RAW, "RAW;7;3735928559;0");
  ASSERT_EQ(add(w32), 0) << error_;

  MediaRecord back;
  back->id_controller = w26->id_controller;
  ASSERT_EQ(handle_->MediaRead(back.get(), error_, &class_), 0);
  EXPECT_STREQ(back->data, "012.00345");
  back->id_controller = w32->id_controller;
  ASSERT_EQ(handle_->MediaRead(back.get(), error_, &class_), 0);
  EXPECT_STREQ(back->data, "W32: DEADBEEF");
}

TEST_F(MediaCommandsTest, FingerprintTemplateGetsAPositionAndTravelsAfterTheDescription) {
  MediaRecord m;
  fill(m, KORDEX_SDK_MEDIA_FINGERPRINT, fingerprint(512), "1", "dedo");
  ASSERT_EQ(handle_->MediaAdd(m.get(), error_, &class_, &first_, &second_), 0) << error_;
  // The record was sent without a position, so this one comes from the hub. The second template
  // below gets the next one, 2.
  EXPECT_EQ(m->template_position, 1);

  const std::string packet = packets().back();
  // The description's length ends at index 45 and the text starts at 46. The cast matters because
  // a plain char may be signed, and a length above 127 would then turn negative.
  const size_t descEnd = 46 + static_cast<uint8_t>(packet[45]);
  ASSERT_EQ(packet.size(), descEnd + 2 + 512);
  EXPECT_EQ(packet[12], 5);  // hub type
  // The template's length comes first as a 16-bit number: 0x0200 is 512.
  EXPECT_EQ(packet.substr(descEnd, 2), bytes({0x02, 0x00}));
  EXPECT_EQ(packet.substr(descEnd + 2), fingerprintBytes(512));
  auto stored = hub_->records().media(m->id_controller);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->templateBytes, fingerprintBytes(512));
  EXPECT_EQ(stored->templatePosition, 1);

  MediaRecord second;
  // 498 bytes is the shortest fingerprint these tests see accepted; the validation cases show 497
  // refused.
  fill(second, KORDEX_SDK_MEDIA_FINGERPRINT, fingerprint(498));
  ASSERT_EQ(add(second), 0) << error_;
  EXPECT_EQ(second->template_position, 2);

  ASSERT_EQ(KORDEX_SDK_MediaDelete(handle_.get(), m->id_controller, error_, &class_), 0);
  EXPECT_FALSE(hub_->records().media(m->id_controller));
}

TEST_F(MediaCommandsTest, FacialTemplateSizes) {
  MediaRecord ok;
  // Two hex digits make one byte, so 400 digits give exactly the minimum of 200 bytes, each 0xAA.
  // The 399 digits further down fall short of it.
  fill(ok, KORDEX_SDK_MEDIA_FACE, std::string(400, 'A'));
  ASSERT_EQ(add(ok), 0) << error_;
  EXPECT_EQ(hub_->records().media(ok->id_controller)->templateBytes, std::string(200, '\xAA'));
  EXPECT_EQ(ok->template_position, 1);

  MediaRecord small;
  fill(small, KORDEX_SDK_MEDIA_FACE, std::string(399, 'A'));
  EXPECT_EQ(add(small), 1);
  EXPECT_STREQ(error_, "ERROR: The template should be 200~512 bytes.");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_TEMPLATE_SIZE);
}

// Each case breaks one rule and must give its own message and class. All of them return 1, so a
// caller can tell the reasons apart only by the class or the text.
TEST_F(MediaCommandsTest, ValidationFailuresSendNothingAndLeaveTheLockFree) {
  struct Case {
    const char* what;
    uint8_t type;
    std::string data;
    std::string groups;
    std::string message;
    int errorClass;
    // Owner and position have defaults that pass, so a case names them only when they are what it
    // tests.
    uint32_t user = 1;
    uint16_t position = 0;
  };
  // Length is measured after trimming: the padded "RAW;1;2" has 13 characters but counts as 7. Hub
  // type 257 would become 1 if it were cut to a byte before the check, so the range has to be
  // tested on the full number. Groups stop at 254 because they are sent plus one, and 255 is the
  // most a byte holds.
  const std::vector<Case> cases = {
      {"data of 7", KORDEX_SDK_MEDIA_RAW, "RAW;1;2", "0",
       "ERROR: The media_data must be a minimum of 8 characters", KORDEX_SDK_ERROR_MEDIA_SHORT},
      {"blanks trimmed first", KORDEX_SDK_MEDIA_RAW, "   RAW;1;2   ", "0",
       "ERROR: The media_data must be a minimum of 8 characters", KORDEX_SDK_ERROR_MEDIA_SHORT},
      {"no groups for a template", KORDEX_SDK_MEDIA_FINGERPRINT, fingerprint(512), "",
       "ERROR: The groups must be a minimum of 1 characters [MEDIA TYPE: 2]",
       KORDEX_SDK_ERROR_GROUPS},
      {"owner 0", KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0", "0",
       "ERROR: The id_user_controller can not be 0", KORDEX_SDK_ERROR_USER_ZERO, 0},
      {"raw of three pieces", KORDEX_SDK_MEDIA_RAW, "RAW;1;1234", "0", "ERROR: invalid format",
       KORDEX_SDK_ERROR_MEDIA_FORMAT},
      {"raw without RAW", KORDEX_SDK_MEDIA_RAW, "RAX;1;1234;0", "0", "ERROR: invalid format",
       KORDEX_SDK_ERROR_MEDIA_FORMAT},
      {"media type 1", 1, "RAW;1;1234;0", "0", "ERROR: Ivalid media type!",
       KORDEX_SDK_ERROR_MEDIA_TYPE},
      {"hub type 9", KORDEX_SDK_MEDIA_RAW, "RAW;9;1234;0", "0", "ERROR: Ivalid media type!",
       KORDEX_SDK_ERROR_MEDIA_TYPE},
      {"hub type 257", KORDEX_SDK_MEDIA_RAW, "RAW;257;1234;0", "0", "ERROR: Ivalid media type!",
       KORDEX_SDK_ERROR_MEDIA_TYPE},
      {"code of 10", KORDEX_SDK_MEDIA_CODE, "1234567890", "0", "ERROR: Media data invalid format",
       KORDEX_SDK_ERROR_MEDIA_FORMAT},
      {"497 template bytes", KORDEX_SDK_MEDIA_FINGERPRINT, fingerprint(497), "0",
       "ERROR: The template should be 512 bytes.", KORDEX_SDK_ERROR_TEMPLATE_SIZE},
      {"513 template bytes", KORDEX_SDK_MEDIA_FINGERPRINT, fingerprint(513), "0",
       "ERROR: The template should be 512 bytes.", KORDEX_SDK_ERROR_TEMPLATE_SIZE},
      {"fingerprint position 3001", KORDEX_SDK_MEDIA_FINGERPRINT, fingerprint(512), "0",
       "ERROR: The position must be between 1 and 3000.", KORDEX_SDK_ERROR_POSITION, 1, 3001},
      {"facial position 65001", KORDEX_SDK_MEDIA_FACE, std::string(400, '0'), "0",
       "ERROR: The position must be between 1 and 19000.", KORDEX_SDK_ERROR_POSITION, 1, 65001},
      {"group 255", KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0", "0;255", 
       "ERROR: Invalid parametrer, the group number must be between 0 and 254.",
       KORDEX_SDK_ERROR_GROUP_RANGE},
      {"group 300", KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0", "300",
       "ERROR: Invalid parametrer, the group number must be between 0 and 254.",
       KORDEX_SDK_ERROR_GROUP_RANGE},
      {"group not a number", KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0", "1;x2",
       "ERROR: Invalid parametrer, the group number must be between 0 and 254.",
       KORDEX_SDK_ERROR_GROUP_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaRecord m;
    fill(m, c.type, c.data, c.groups);
    m->user_id_controller = c.user;
    m->template_position = c.position;
    EXPECT_EQ(add(m), 1);
    EXPECT_EQ(error_, c.message);
    EXPECT_EQ(class_, c.errorClass);
    // A refused record must keep id 0, or the caller would take it for one stored on the hub.
    EXPECT_EQ(m->id_controller, 0u);
    EXPECT_TRUE(lockIsFree());
  }
  // The journal is never cleared in the loop, so this one check covers all the cases.
  EXPECT_EQ(hub_->journal().size(), 0u);
}

// The description is only shown: what Latin-1 cannot hold goes as '?'. A
// printed code identifies the credential and is never altered: it is refused.
TEST_F(MediaCommandsTest, DescriptionGetsAQuestionMarkAndACodeIsNeverAltered) {
  MediaRecord m;
  // The emoji takes four bytes in UTF-8 but is one character, so it becomes one '?' and not four.
  fill(m, KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0", "0", "Tor € 😀");
  ASSERT_EQ(add(m), 0) << error_;
  auto stored = hub_->records().media(m->id_controller);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->description, "Tor ? ?");

  // The successful add above has already left entries in the journal, so the last check compares
  // with this count instead of zero.
  const size_t exchanges = hub_->journal().size();
  MediaRecord code;
  fill(code, KORDEX_SDK_MEDIA_CODE, "12345€", "0");  // 8 bytes: the length passes
  EXPECT_EQ(add(code), 1);
  EXPECT_STREQ(error_, "ERROR: Media data invalid format");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_MEDIA_FORMAT);
  // The direct check refuses the same kind of text itself, and reports it as INVALID where the add
  // returns 1.
  EXPECT_EQ(KORDEX_SDK_MediaCheckCode(handle_.get(), "1234567€", nullptr, 0, nullptr, nullptr,
                                      nullptr),
            KORDEX_SDK_RESULT_INVALID);
  EXPECT_EQ(hub_->journal().size(), exchanges) << "nothing of the code was sent";
}

TEST_F(MediaCommandsTest, GroupBytes) {
  struct Case {
    std::string groups;
    std::vector<int> bytes;  // the first group bytes; the rest are 0
  };
  // An empty group text stands for the default groups 90, 1 and zeros. Each is sent plus one after
  // the mark, which gives 91, 2 and seventeen ones.
  std::vector<int> defaults = {90, 91, 2};
  for (int i = 0; i < 17; ++i) defaults.push_back(1);
  // Nineteen groups with a trailing ';': twenty pieces, the last empty.
  std::string nineteen;
  // Groups 100 to 118 become the bytes 101 to 119. With the mark in front they fill all 20 bytes,
  // so nineteen groups is the most the block can hold.
  std::vector<int> nineteenBytes = {90};
  for (int g = 0; g < 19; ++g) {
    nineteen += std::to_string(g + 100) + ";";
    nineteenBytes.push_back(g + 101);
  }
  // In " 7 ;;2" the blanks are dropped and the empty piece is sent as 0, keeping its place. This
  // differs from group 0, which is sent as 1.
  const std::vector<Case> cases = {
      {"0;3", {90, 1, 4}},
      {"", defaults},
      {" 7 ;;2", {90, 8, 0, 3}},
      {nineteen, nineteenBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    MediaRecord m;
    fill(m, KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0", c.groups);
    ASSERT_EQ(add(m), 0) << error_;
    const std::string packet = packets().back();
    std::string expected;
    for (int b : c.bytes) expected += static_cast<char>(b);
    expected.resize(20, '\0');
    // The group block always takes 20 bytes from index 24, however many groups were given.
    EXPECT_EQ(packet.substr(24, 20), expected);
    if (c.groups.empty()) {
      // The add writes the default groups back into the caller's record, so the record shows what
      // was sent.
      EXPECT_STREQ(m->groups, "90;1;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0");
    }
  }
}

TEST_F(MediaCommandsTest, OwnerMissingOnTheHubIsReportedWithItsTwoValues) {
  MediaRecord m;
  fill(m, KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0");
  m->user_id_controller = 42;
  EXPECT_EQ(add(m), 1);
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_REFUSED);
  // For a missing owner the two extra outputs are 2000 and the owner's id, 42. Other refusals,
  // such as the "CHEIO" one in a later test, leave the first at 0.
  EXPECT_EQ(first_, 2000);
  EXPECT_EQ(second_, 42);
  EXPECT_STREQ(error_, "MediaAdd Error: USER NOT FOUND");
  EXPECT_EQ(m->id_controller, 0u);
  EXPECT_TRUE(hub_->records().allMedia().empty());
}

TEST_F(MediaCommandsTest, ReturnedIdsAndPositionsAreChecked) {
  MediaRecord m;
  fill(m, KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0");
  // 250000 is the highest media id accepted. A template position of 0 doesn't matter here because
  // a raw medium has no template.
  answerAddWith(250000, 0);
  ASSERT_EQ(add(m), 0) << error_;
  EXPECT_EQ(m->id_controller, 250000u);

  // The add above stored 250000 in this record. Unless it is cleared, the check after the next
  // failure couldn't show that the refused id stayed out.
  m->id_controller = 0;
  answerAddWith(250001, 0);
  EXPECT_EQ(add(m), 1);
  EXPECT_STREQ(error_, "KORDEX can not return a valid position:\n250001");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_NO_ID);
  EXPECT_EQ(m->id_controller, 0u);

  // An id of 0 has its own text without a number, unlike an id that is too high.
  answerAddWith(0, 0);
  EXPECT_EQ(add(m), 1);
  EXPECT_STREQ(error_, "KORDEX can not return a valid position!");

  // A template sent without a position needs one back, whatever the id.
  MediaRecord t;
  fill(t, KORDEX_SDK_MEDIA_FINGERPRINT, fingerprint(512));
  // Id 5 would be valid, but the missing position makes the whole add fail, and neither value
  // reaches the record.
  answerAddWith(5, 0);
  EXPECT_EQ(add(t), 1);
  EXPECT_STREQ(error_, "KORDEX can not return a valid template position:\n0!");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_NO_ID);
  EXPECT_EQ(t->id_controller, 0u);
  EXPECT_EQ(t->template_position, 0);

  // Status 0 without the fields the add reads: invalid reply data.
  hub_->setCommand('M', '1', [](const std::string& packet, HubSimulator&) {
    // Six bytes hold the first 32-bit field and only half of the media id. The result is INVALID
    // rather than 1, which marks a malformed reply.
    return hubsim::ReplyPacket(packet, 0, bytes({0, 0, 0, 1, 0, 0}));
  });
  EXPECT_EQ(add(m), KORDEX_SDK_RESULT_INVALID);
  EXPECT_EQ(m->id_controller, 0u);
  hub_->setCommand('M', '3', [](const std::string& packet, HubSimulator&) {
    return hubsim::ReplyPacket(packet, 0, std::string(20, '\x01'));
  });
  MediaRecord back;
  back->id_controller = 1;
  EXPECT_EQ(KORDEX_SDK_MediaRead(handle_.get(), back.get(), error_, &class_),
            KORDEX_SDK_RESULT_INVALID);
  // A read that fails this way must not fill part of the record, so the owner is still 0.
  EXPECT_EQ(back->user_id_controller, 0u);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(MediaCommandsTest, PrintedCodeIsInterpretedByTheHub) {
  char text[100];
  unsigned char type = 0;
  unsigned first = 0;
  unsigned second = 0;
  ASSERT_EQ(KORDEX_SDK_MediaCheckCode(handle_.get(), "012.00345", text, sizeof text, &type, &first,
                                      &second),
            0);
  EXPECT_EQ(type, 4);
  // This is the number that is shown as "012.00345" when a medium is read back: 12 in the high
  // part and 345 in the low 16 bits.
  EXPECT_EQ(first, 12u * 65536 + 345);
  EXPECT_STREQ(text, "W26:00345");
  // The code follows a four-byte head and ends with a zero byte. The last byte of the head carries
  // the customer mode, which the next block sets to 1.
  EXPECT_EQ(packets().back(), bytes({'M', '4', 0, 0}) + std::string("012.00345") + '\0');

  {
    // The option is global to the process. The scoped value puts the old one back at the end of
    // the block, so later commands and tests don't run in this mode.
    vantor::test::ScopedValue customerMode(options_kordex_sdk.customer_mode, 1);
    EXPECT_EQ(handle_->MediaCheckCode("bad-code", nullptr, 0, nullptr, nullptr, nullptr),
              KORDEX_SDK_RESULT_INVALID);
  }
  EXPECT_EQ(packets().back()[3], 1);

  // A code medium takes the hub's type and numbers.
  MediaRecord m;
  fill(m, KORDEX_SDK_MEDIA_CODE, "12345.067.00890");
  ASSERT_EQ(add(m), 0) << error_;
  auto stored = hub_->records().media(m->id_controller);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->hubType, 1);
  // The code's first and third pieces are packed into one number, 12345 * 65536 + 890 = 809042810,
  // which fits in 32 bits. The middle piece, 67, goes into the second number.
  EXPECT_EQ(stored->first, 12345u * 65536 + 890);
  EXPECT_EQ(stored->second, 67u);

  MediaRecord bad;
  // Eight characters pass the length rule, so this refusal comes from the hub's own reading of the
  // code.
  fill(bad, KORDEX_SDK_MEDIA_CODE, "ZZZZZZZZ");
  EXPECT_EQ(add(bad), 1);
  EXPECT_STREQ(error_, "ERROR: Media data invalid format");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_MEDIA_FORMAT);

  // With the hub away the same record fails with another text and class. A caller can then tell a
  // bad code from a hub that didn't answer.
  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(add(bad), 1);
  EXPECT_STREQ(error_, "ERROR: cKORDEX not answered");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_NOT_CONNECTED);
  EXPECT_EQ(KORDEX_SDK_MediaCheckCode(handle_.get(), "012.00345", nullptr, 0, nullptr, nullptr,
                                      nullptr),
            KORDEX_SDK_RESULT_NOTHING);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(MediaCommandsTest, DeletesAreIdempotentUnlessTheHubIsStrict) {
  // Medium 77 was never added, and deleting it still counts as done, so repeating a delete does no
  // harm.
  EXPECT_EQ(KORDEX_SDK_MediaDelete(handle_.get(), 77, error_, &class_), 0);
  hubsim::AccessCommandOptions strict;
  strict.strictDelete = true;
  // Installing the commands again makes the same hub strict. Its status 6 for an unknown medium
  // then becomes the result of the delete.
  hubsim::InstallAccessCommands(*hub_, strict);
  EXPECT_EQ(KORDEX_SDK_MediaDelete(handle_.get(), 77, error_, &class_), 6);
}

TEST_F(MediaCommandsTest, NoAnswerBusyAndRefusals) {
  MediaRecord m;
  fill(m, KORDEX_SDK_MEDIA_RAW, "RAW;1;1234;0");
  hub_->setBusy(HubSimulator::kForever);
  // The same busy hub gives BUSY for an add but NO_ANSWER for a delete, so callers can't test both
  // for one value.
  EXPECT_EQ(add(m), KORDEX_SDK_RESULT_BUSY);
  // This is checked before the delete, which would add its own entries to the journal.
  EXPECT_EQ(hub_->journal().size(), 4u);
  EXPECT_EQ(KORDEX_SDK_MediaDelete(handle_.get(), 1, error_, &class_), KORDEX_SDK_RESULT_NO_ANSWER);
  hub_->setBusy(0);

  hub_->setCommand('M', '1', [](const std::string& packet, HubSimulator&) {
    // The hub's text is put after a fixed prefix, and its status 9 doesn't reach the caller: the
    // add returns 1.
    return hubsim::ReplyPacket(packet, 9, std::string("CHEIO") + '\0');
  });
  EXPECT_EQ(add(m), 1);
  EXPECT_STREQ(error_, "MediaAdd Error: CHEIO");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_REFUSED);
  EXPECT_EQ(first_, 0);

  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(add(m), 1);
  EXPECT_STREQ(error_, "KORDEX not answered!");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_NOT_CONNECTED);
  EXPECT_EQ(KORDEX_SDK_MediaDelete(handle_.get(), 1, error_, &class_), KORDEX_SDK_RESULT_NO_ANSWER);
  MediaRecord back;
  back->id_controller = 1;
  // The read reports a missing hub as 1 with its own text, while the delete just above reports it
  // as NO_ANSWER.
  EXPECT_EQ(KORDEX_SDK_MediaRead(handle_.get(), back.get(), error_, &class_), 1);
  EXPECT_STREQ(error_, "KORDEX NOT ANSWERED");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_NOT_CONNECTED);
  EXPECT_TRUE(lockIsFree());
}

// A failed add that went out to the hub and got no reply is told apart from
// one that never acted on the hub: the first may have made the write, or
// may make it later. The result stays what it was for both.
TEST_F(MediaCommandsTest, AnAddThatWentOutUnansweredIsToldApart) {
  // The add's result is 1 both for a refusal and for a lost reply, so only the extra flag tells
  // them apart. A caller that repeats an add after a lost reply could create the medium twice.
  struct Case {
    const char* what;
    hubsim::FaultKind fault;  // FaultKind::status with no status: no fault
    uint8_t status;
    const char* data;
    int result;
    bool sentUnanswered;
  };
  const Case cases[] = {
      {"answered", hubsim::FaultKind::status, 0, "RAW;1;1234;0", 0, false},
      {"refused by the hub", hubsim::FaultKind::status, 9, "RAW;1;1234;0", 1, false},
      {"refused before sending", hubsim::FaultKind::status, 0, "RAW;1", 1, false},
      {"busy on every try", hubsim::FaultKind::busy, 0, "RAW;1;1234;0", 20, false},
      {"hub down", hubsim::FaultKind::down, 0, "RAW;1;1234;0", 1, false},
      {"certificate refused", hubsim::FaultKind::tls, 0, "RAW;1;1234;0", 1, false},
      {"no reply in time", hubsim::FaultKind::blackhole, 0, "RAW;1;1234;0", 1, true},
      {"reply after the time-out", hubsim::FaultKind::late, 0, "RAW;1;1234;0", 1, true},
      {"connection closed unanswered", hubsim::FaultKind::drop, 0, "RAW;1;1234;0", 1, true},
      {"reply cut short", hubsim::FaultKind::truncate, 0, "RAW;1;1234;0", 1, true},
      // An HTTP error says nothing of the command: the hub may have run it.
      {"HTTP error status", hubsim::FaultKind::http, 0, "RAW;1;1234;0", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaRecord m;
    fill(m, KORDEX_SDK_MEDIA_RAW, c.data);
    hubsim::FaultRule rule;
    rule.kind = c.fault;
    rule.status = c.status;
    rule.ms = HubSimulator::kForever;
    rule.text = std::string("CHEIO") + '\0';
    rule.length = 2;  // of a reply cut short
    // Kind status with status 0 means a healthy hub. No rule is added for it, and the id stays 0.
    const bool faulty = c.fault != hubsim::FaultKind::status || c.status != 0;
    const uint64_t id = faulty ? hub_->addRule(rule) : 0;
    ASSERT_EQ(faulty, id != 0);
    // A case that has to run into the time-out waits only one second. The others get a generous
    // limit, so a slow machine isn't mistaken for a hub that gave no reply.
    KORDEX_SDK_SetTimeOutSec(handle_.get(), c.sentUnanswered ? 1 : kGenerousReplySec);
    // The flag starts as the opposite of what is expected, so the case passes only if the call
    // writes it.
    bool sentUnanswered = !c.sentUnanswered;
    EXPECT_EQ(KORDEX_SDK_MediaAdd(handle_.get(), m.get(), error_, &class_, &first_, &second_,
                                  &sentUnanswered),
              c.result)
        << error_;
    EXPECT_EQ(sentUnanswered, c.sentUnanswered);
    if (faulty) {
      // The rule must go before the next case, or its fault would still act on the next add.
      EXPECT_TRUE(hub_->removeRule(id));
    }
    EXPECT_TRUE(lockIsFree());
  }
}

TEST(MediaLimits, ValuesAndRawConvert) {
  EXPECT_EQ(KORDEX_SDK_MEDIA_DESC_MAX_LENGHT(), 40);
  EXPECT_EQ(KORDEX_SDK_MEDIA_TYPE_DESC_MAX_LENGHT(), 20);
  EXPECT_EQ(KORDEX_SDK_MEDIA_DATA_MAX_LENGHT(), 2048);
  EXPECT_EQ(KORDEX_SDK_MEDIA_GROUPS_MAX_LENGHT(), 1024);
  // The buffer starts with a text, so the empty string afterwards shows that the call cleared it
  // even though it returned 7.
  char text[8] = "x";
  EXPECT_EQ(KORDEX_SDK_MediaRawConvert(nullptr, 4, 1, 2, nullptr, text, sizeof text), 7);
  EXPECT_STREQ(text, "");
}

}  // namespace
