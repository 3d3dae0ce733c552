// User commands against the hub simulator.
#include "hub-sdk/kordex_user_commands.h"

#include <gtest/gtest.h>

#include "access_fixture.h"

namespace {

using namespace vantor::test;
using hubsim::CounterKind;
using hubsim::HubSimulator;

class UserCommandsTest : public AccessTest {
 protected:
  // Answers every user add with status 0 and `id`.
  void answerAddWith(uint32_t id) {
    // The id is captured by value because the simulator keeps the handler and calls it after this
    // function has returned. Calling answerAddWith again replaces the handler.
    hub_->setCommand('U', '1', [id](const std::string& packet, HubSimulator&) {
      std::string data;
      hubsim::PutU32(data, id);
      return hubsim::ReplyPacket(packet, 0, data);
    });
  }

  // Both outputs start with values that a successful call must replace, so an empty text and class
  // 0 prove that they were written.
  char error_[KORDEX_SDK_ERROR_TEXT_SIZE] = "stale";
  int class_ = -1;
};

TEST_F(UserCommandsTest, StructuredUserIsWrittenInLatin1ReadBackAndDeleted) {
  UserRecord user;
  setText(user->name, KORDEX_SDK_USER_NAME_SIZE, "José");
  setText(user->surname, KORDEX_SDK_USER_SURNAME_SIZE, "Conceição");
  setText(user->field[0], KORDEX_SDK_USER_FIELD_SIZE_1_4, "Portaria");
  // The last of the eight fields; the fields between it and the first stay empty and must still be
  // counted in the text.
  setText(user->field[7], KORDEX_SDK_USER_FIELD_SIZE_5_8, "Bloco B");
  setText(user->document, KORDEX_SDK_USER_DOCUMENT_SIZE, "123.456");
  setText(user->phone, KORDEX_SDK_USER_PHONE_SIZE, "+55 11 5555");
  user->document_type = 'R';
  user->byte1 = 1;
  user->byte2 = 2;
  user->byte3 = 3;
  user->value1 = 10;
  user->value2 = 20;
  user->sys_user_id = 4711;

  ASSERT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 0) << error_;
  EXPECT_STREQ(error_, "");
  EXPECT_EQ(class_, 0);
  // The id comes from the hub and is written into the caller's record; the first user on an empty
  // simulator gets 1.
  EXPECT_EQ(user->id_controller, 1u);

  // The order is name, surname, eight fields, document type, document, phone, value1, value2,
  // sys_user_id and byte3, each after a \x04. Seven separators lie between field 1 and field 8.
  // Literals are split where a hex digit such as the C of "Concei" follows an escape.
  const std::string text =
      "\x04Jos\xE9\x04"
      "Concei\xE7\xE3o\x04Portaria\x04\x04\x04\x04\x04\x04\x04"
      "Bloco B\x04R\x04"
      "123.456\x04+55 11 5555\x04"
      "10\x04"
      "20\x04"
      "4711\x04"
      "3";
  // The three byte members travel ahead of the text as well, so byte3 appears twice in the packet.
  // A zero byte ends the text.
  const std::string expected = bytes({'U', '1', 0, 0, 0, 0, 0, 0, 1, 2, 3, 0}) + text + '\0';
  EXPECT_EQ(packets(), std::vector<std::string>{expected});
  auto stored = hub_->records().user(1);
  ASSERT_TRUE(stored);
  // The hub stores the Latin-1 text without the closing zero.
  EXPECT_EQ(stored->text, text);
  EXPECT_EQ(stored->bytes, (std::array<uint8_t, 3>{1, 2, 3}));

  UserRecord back;
  back->id_controller = 1;
  // A wrong value on purpose: the 4711 expected below must come from the stored text and not from
  // what the record already held.
  back->sys_user_id = 99;
  ASSERT_EQ(KORDEX_SDK_UserRead(handle_.get(), back.get(), error_), 0) << error_;
  EXPECT_STREQ(back->name, "José");
  EXPECT_STREQ(back->surname, "Conceição");
  EXPECT_STREQ(back->field[0], "Portaria");
  EXPECT_STREQ(back->field[7], "Bloco B");
  EXPECT_STREQ(back->document, "123.456");
  EXPECT_STREQ(back->phone, "+55 11 5555");
  EXPECT_EQ(back->value1, 10u);
  EXPECT_EQ(back->value2, 20u);
  EXPECT_EQ(back->sys_user_id, 4711u);
  EXPECT_EQ(back->byte1, 1);
  EXPECT_EQ(back->byte2, 2);
  EXPECT_EQ(back->byte3, 3);

  ASSERT_EQ(KORDEX_SDK_UserDelete(handle_.get(), 1, error_), 0) << error_;
  EXPECT_FALSE(hub_->records().user(1));
  // Reading a deleted position has its own result, NOTHING, apart from the 1 used for other
  // refusals.
  EXPECT_EQ(KORDEX_SDK_UserRead(handle_.get(), back.get(), error_), KORDEX_SDK_RESULT_NOTHING);
  EXPECT_STREQ(error_, "KORDEX: UserRead free position!");
}

// With no other text set, the name goes out bare, without any \x04. The structured form is used
// once another text, such as a surname or phone, is filled.
TEST_F(UserCommandsTest, NameOnlyUserTravelsAsTheName) {
  UserRecord user;
  setText(user->name, KORDEX_SDK_USER_NAME_SIZE, "Al");
  ASSERT_EQ(handle_->UserAdd(user.get(), error_, &class_), 0) << error_;
  auto stored = hub_->records().user(user->id_controller);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text, "Al");
  // Twelve bytes of header, the two letters and the closing zero make 15.
  EXPECT_EQ(packets()[0].size(), 2u + 13u);
}

// Each case breaks one limit. UserAdd must find it before sending, so the journal is still empty
// after the whole table.
TEST_F(UserCommandsTest, ValidationFailuresSendNothingAndReleaseTheLock) {
  struct Case {
    const char* what;
    std::function<void(UserRecord&)> fill;
    std::string message;
  };
  // The returned function keeps its own copy of the text, since it runs later, when the loop fills
  // the record.
  auto name = [](const std::string& n) {
    return [n](UserRecord& u) { setText(u->name, KORDEX_SDK_USER_NAME_SIZE, n); };
  };
  // The surname switches the user to the structured form, where the name may have 1 to 50
  // characters; a bare name needs at least 2.
  auto withSurname = [](std::function<void(UserRecord&)> f) {
    return [f](UserRecord& u) {
      f(u);
      setText(u->surname, KORDEX_SDK_USER_SURNAME_SIZE, "S");
    };
  };
  // The limits count characters: 51 times "ç" is 102 bytes of UTF-8 but is refused as 51
  // characters, and so are 51 emoji of four bytes each.
  const std::vector<Case> cases = {
      {"name-only of 1", name("A"), "ERROR: The name must be a minimum of 2 characters"},
      {"name-only empty", name(""), "ERROR: The name must be a minimum of 2 characters"},
      {"structured name of 51", withSurname(name(std::string(51, 'n'))),
       "ERROR: The name must be a maximum of 50 characters"},
      {"structured name of 51 Latin-1 letters", withSurname(name(repeat("ç", 51))),
       "ERROR: The name must be a maximum of 50 characters"},
      {"structured empty name", withSurname(name("")),
       "ERROR: The name must be a minimum of 1 characters"},
      {"surname of 51",
       [](UserRecord& u) {
         // One letter is enough here, because the over-long text beside it makes the user
         // structured. The name check passes and the intended one is reached.
         setText(u->name, KORDEX_SDK_USER_NAME_SIZE, "N");
         // The surname buffer has room for 50 bytes and the terminator, so a text of 51 needs a
         // new one. It comes from strdup because these buffers are released with free.
         std::free(u->surname);
         u->surname = strdup(std::string(51, 's').c_str());
       },
       "ERROR: The Surname must be a maximum of 50 characters"},
      {"field 3 of 21",
       [](UserRecord& u) {
         setText(u->name, KORDEX_SDK_USER_NAME_SIZE, "N");
         // The array counts from 0 and the message from 1: field[2] is reported as Field3.
         std::free(u->field[2]);
         u->field[2] = strdup(std::string(21, 'f').c_str());
       },
       "ERROR: The Field3 must be a maximum of 20 characters"},
      {"field 5 of 11",
       [](UserRecord& u) {
         setText(u->name, KORDEX_SDK_USER_NAME_SIZE, "N");
         // From the fifth field on the limit is 10 characters instead of 20.
         std::free(u->field[4]);
         u->field[4] = strdup(std::string(11, 'f').c_str());
       },
       "ERROR: The Field5 must be a maximum of 10 characters"},
      {"document of 21",
       [](UserRecord& u) {
         setText(u->name, KORDEX_SDK_USER_NAME_SIZE, "N");
         std::free(u->document);
         u->document = strdup(std::string(21, 'd').c_str());
       },
       "ERROR: The Document must be a maximum of 20 characters"},
      {"phone of 21",
       [](UserRecord& u) {
         setText(u->name, KORDEX_SDK_USER_NAME_SIZE, "N");
         std::free(u->phone);
         u->phone = strdup(std::string(21, 'p').c_str());
       },
       "ERROR: The Phone number must be a maximum of 20 characters"},
      {"total over 255",
       [](UserRecord& u) {
         // Every text is exactly at its own limit, so only the total can fail: 50 + 50 + 4 x 20 +
         // 4 x 10 + 20 + 20 is 260, above 255 even before the separators.
         setText(u->name, KORDEX_SDK_USER_NAME_SIZE, std::string(50, 'n'));
         setText(u->surname, KORDEX_SDK_USER_SURNAME_SIZE, std::string(50, 's'));
         for (int i = 0; i < 8; ++i)
           setText(u->field[i], i < 4 ? 21 : 11, std::string(i < 4 ? 20 : 10, 'f'));
         setText(u->document, 21, std::string(20, 'd'));
         setText(u->phone, 21, std::string(20, 'p'));
       },
       "ERROR: The total data the user can not exceed 255 characters"},
      {"structured name of 51 characters Latin-1 cannot hold",
       withSurname(name(repeat("😀", 51))), "ERROR: The name must be a maximum of 50 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserRecord user;
    c.fill(user);
    EXPECT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 1);
    EXPECT_EQ(error_, c.message);
    EXPECT_EQ(class_, KORDEX_SDK_ERROR_USER_TEXT);
    // A refused user keeps id 0 and can be corrected and added again as a new one.
    EXPECT_EQ(user->id_controller, 0u);
    EXPECT_TRUE(lockIsFree());
  }
  // Checked once after the loop, which covers all cases together.
  EXPECT_EQ(hub_->journal().size(), 0u);
}

// The hub only shows the texts: a character Latin-1 cannot hold goes as one
// '?', and the person still gets onto the hub.
TEST_F(UserCommandsTest, TextsLatin1CannotHoldGoWithAQuestionMarkPerCharacter) {
  struct Case {
    const char* what;
    const char* name;
    const char* phone;  // a phone makes the structured form
    std::string stored;
  };
  const Case cases[] = {
      {"name only", "Zé Emoji 😀", "", "Z\xE9 Emoji ?"},
      {"euro sign", "Euro € Person", "", "Euro ? Person"},
      {"structured", "Łukasz", "☎ 5555", "?ukasz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserRecord user;
    setText(user->name, KORDEX_SDK_USER_NAME_SIZE, c.name);
    setText(user->phone, KORDEX_SDK_USER_PHONE_SIZE, c.phone);
    ASSERT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 0) << error_;
    EXPECT_EQ(class_, 0);
    auto stored = hub_->records().user(user->id_controller);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fields()[0], c.stored);
    // A bare name is stored as a single field, so there is no phone entry to look at in those
    // cases.
    if (*c.phone != '\0') {
      // Name and surname are 0 and 1, the fields 2 to 9, document type 10, document 11, so the
      // phone is 12. The three UTF-8 bytes of the sign became one question mark.
      EXPECT_EQ(stored->fields()[12], "? 5555");
    }
  }
  // The limits count what the hub gets: 50 characters, whatever they are.
  UserRecord user;
  // 200 bytes of UTF-8, but exactly 50 characters after conversion: accepted, where 51 were
  // refused above.
  setText(user->name, KORDEX_SDK_USER_NAME_SIZE, repeat("😀", 50));
  setText(user->surname, KORDEX_SDK_USER_SURNAME_SIZE, "S");
  ASSERT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 0) << error_;
  EXPECT_EQ(hub_->records().user(user->id_controller)->fields()[0], std::string(50, '?'));
}

TEST_F(UserCommandsTest, LimitsCountLatin1Characters) {
  UserRecord user;
  setText(user->name, KORDEX_SDK_USER_NAME_SIZE, repeat("ç", 50));  // 100 bytes of UTF-8
  setText(user->surname, KORDEX_SDK_USER_SURNAME_SIZE, "S");
  ASSERT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 0) << error_;
  auto stored = hub_->records().user(user->id_controller);
  ASSERT_TRUE(stored);
  // The 100 bytes reach the hub as 50, one byte for each letter, which is just within the limit.
  EXPECT_EQ(stored->fields()[0], std::string(50, '\xE7'));
}

TEST_F(UserCommandsTest, ReturnedIdsAreChecked) {
  UserRecord user;
  setText(user->name, KORDEX_SDK_USER_NAME_SIZE, "Ana");

  // 250000 is the highest id accepted from the hub; one more is refused and named in the error
  // text.
  answerAddWith(250000);
  ASSERT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 0);
  EXPECT_EQ(user->id_controller, 250000u);

  // Back to a new user. With the old id still in the record, the reply would also have to match
  // that id.
  user->id_controller = 0;
  answerAddWith(250001);
  EXPECT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 1);
  EXPECT_STREQ(error_, "ERROR UIDC=250001");
  EXPECT_EQ(user->id_controller, 0u);

  // A user that has an id must get the same one back.
  user->id_controller = 17;
  answerAddWith(17);
  EXPECT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 0);
  answerAddWith(18);
  // A different id than the record's own is refused with an empty error text, and the record keeps
  // 17. The return value is the only sign of the failure.
  EXPECT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 1);
  EXPECT_STREQ(error_, "");
  EXPECT_EQ(user->id_controller, 17u);
}

TEST_F(UserCommandsTest, HubRefusalsAndShortRepliesReachTheCaller) {
  UserRecord user;
  setText(user->name, KORDEX_SDK_USER_NAME_SIZE, "Ana");
  hub_->setCommand('U', '1', [](const std::string& packet, HubSimulator&) {
    // The hub's text is Latin-1 and ends in a zero byte; the caller gets it in UTF-8, so C1
    // arrives as Á.
    return hubsim::ReplyPacket(packet, 7, std::string("USU\xC1RIO BLOQUEADO") + '\0');
  });
  EXPECT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 1);
  EXPECT_STREQ(error_, "USUÁRIO BLOQUEADO");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_USER_REFUSED);

  hub_->setCommand('U', '1', [](const std::string& packet, HubSimulator&) {
    return hubsim::ReplyPacket(packet, 9, std::string("OTHER") + '\0');
  });
  EXPECT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 1);
  EXPECT_STREQ(error_, "OTHER");
  // The text is passed on for status 9 too, but the class stays 0: status 7 above is the one that
  // gave USER_REFUSED.
  EXPECT_EQ(class_, 0);

  // Status 0 without the id: invalid reply data, nothing read past the end.
  hub_->setCommand('U', '1', [](const std::string& packet, HubSimulator&) {
    // Two bytes of data where the id needs four.
    return hubsim::ReplyPacket(packet, 0, std::string(2, '\0'));
  });
  EXPECT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), KORDEX_SDK_RESULT_INVALID);
  EXPECT_EQ(user->id_controller, 0u);

  putUser(3, "Before");
  hub_->setCommand('U', '3', [](const std::string& packet, HubSimulator&) {
    // The data holds the id 3 in four bytes and two bytes more, then ends before the rest of the
    // user.
    return hubsim::ReplyPacket(packet, 0, bytes({0, 0, 0, 3, 1, 2}));
  });
  user->id_controller = 3;
  EXPECT_EQ(KORDEX_SDK_UserRead(handle_.get(), user.get(), error_), KORDEX_SDK_RESULT_INVALID);
  // Nothing of the short reply is used: even byte1, which did arrive, is not copied into the
  // record.
  EXPECT_STREQ(user->name, "Ana");
  EXPECT_EQ(user->byte1, 0);
  EXPECT_TRUE(lockIsFree());
}

// UserRead takes the id from the record and UserDelete from its argument; both refuse 0 with the
// same text and send nothing.
TEST_F(UserCommandsTest, IdZeroIsRefusedBeforeSending) {
  UserRecord user;
  EXPECT_EQ(KORDEX_SDK_UserRead(handle_.get(), user.get(), error_), 1);
  EXPECT_STREQ(error_, "The CONTROLLER ID can not be 0");
  EXPECT_EQ(KORDEX_SDK_UserDelete(handle_.get(), 0, error_), 1);
  EXPECT_STREQ(error_, "The CONTROLLER ID can not be 0");
  EXPECT_EQ(hub_->journal().size(), 0u);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(UserCommandsTest, DeleteOfAnUnknownUserIsDoneAndTakesTheUsersMediaAlong) {
  // Deleting a user the hub does not have counts as success, so a delete can be repeated without
  // harm to the result.
  EXPECT_EQ(KORDEX_SDK_UserDelete(handle_.get(), 42, error_), 0);

  putUser(5);
  hubsim::HubMedia m;
  m.id = 9;
  m.ownerId = 5;
  hub_->records().putMedia(m);
  EXPECT_EQ(KORDEX_SDK_UserDelete(handle_.get(), 5, error_), 0);
  EXPECT_FALSE(hub_->records().media(9));
  // The last packet is the user delete itself, with the id in the last four bytes. No media delete
  // follows it, so the media went on the hub's side.
  EXPECT_EQ(packets().back(), bytes({'U', '2', 0, 0, 0, 0, 0, 5}));
}

TEST_F(UserCommandsTest, NoAnswerAndBusy) {
  UserRecord user;
  setText(user->name, KORDEX_SDK_USER_NAME_SIZE, "Ana");
  hub_->setBusy(3);
  ASSERT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 0);
  // Three busy answers and the one that succeeded: UserAdd sends again by itself while the hub is
  // busy.
  EXPECT_EQ(hub_->journal().size(), 4u);

  hub_->setBusy(HubSimulator::kForever);
  // The add above stored an id in the record; clearing it makes this a new user again.
  user->id_controller = 0;
  // The repeats are limited: a hub that stays busy ends in BUSY instead of holding the caller for
  // good.
  EXPECT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), KORDEX_SDK_RESULT_BUSY);
  EXPECT_EQ(KORDEX_SDK_UserDelete(handle_.get(), 1, error_), KORDEX_SDK_RESULT_BUSY);
  hub_->setBusy(0);

  ASSERT_TRUE(hub_->setListening(false));
  // Silence gives the general result 1 here, so the class is what tells a missing connection from
  // a refused user.
  EXPECT_EQ(KORDEX_SDK_UserAdd(handle_.get(), user.get(), error_, &class_), 1);
  EXPECT_STREQ(error_, "KORDEX: UserAdd not answered!");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_NOT_CONNECTED);
  // Any id but 0 will do; with 0 the call would be refused before it tried the hub.
  user->id_controller = 1;
  EXPECT_EQ(KORDEX_SDK_UserRead(handle_.get(), user.get(), error_), 1);
  EXPECT_STREQ(error_, "KORDEX: UserRead not answered!");
  EXPECT_EQ(KORDEX_SDK_UserDelete(handle_.get(), 1, error_), 1);
  EXPECT_STREQ(error_, "KORDEX: UserRead not answered!");
  EXPECT_EQ(KORDEX_SDK_UserEraseCounters(handle_.get(), 1, error_), 1);
  EXPECT_EQ(KORDEX_SDK_User_VacancyCounterSetValue(handle_.get(), 1, 3, error_), 1);
  EXPECT_STREQ(error_, "KORDEX: not answered!");
  EXPECT_TRUE(lockIsFree());
}

TEST_F(UserCommandsTest, CountersOfOneUser) {
  putUser(8);
  hub_->records().setCounter(CounterKind::user, 8, 5);
  ASSERT_EQ(KORDEX_SDK_User_VacancyCounterSetValue(handle_.get(), 8, 12, error_), 0);
  EXPECT_EQ(hub_->records().counter(CounterKind::vacancy, 8), 12);
  // 'V' selects the vacancy counter, followed by the user id 8 and the new value 12, each as four
  // bytes with the high byte first.
  EXPECT_EQ(packets().back(), bytes({'U', '4', 0, 'V', 0, 0, 0, 8, 0, 0, 0, 12, 0, 0, 0, 0}));

  ASSERT_EQ(KORDEX_SDK_UserEraseCounters(handle_.get(), 8, error_), 0);
  EXPECT_EQ(hub_->records().counter(CounterKind::user, 8), 0);
  // One command with 'U' and value 0 clears both counters, including the 12 set just before.
  EXPECT_EQ(hub_->records().counter(CounterKind::vacancy, 8), 0);
  EXPECT_EQ(packets().back(), bytes({'U', '4', 0, 'U', 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}));

  // The hub's status byte is the result.
  EXPECT_EQ(KORDEX_SDK_UserEraseCounters(handle_.get(), 9, error_), 6);
  EXPECT_EQ(KORDEX_SDK_User_VacancyCounterGetValue(handle_.get(), 8, nullptr, error_), 1);
}

TEST(UserSplitName, PlainTextFillsOnlyTheName) {
  UserRecord user;
  user->value1 = 4;
  user->value2 = 5;
  user->sys_user_id = 77;
  // Left over from an earlier use of the record; a plain text has to clear it.
  setText(user->surname, KORDEX_SDK_USER_SURNAME_SIZE, "old");
  ASSERT_EQ(KORDEX_SDK_UserSplitName(user.get(), "Maria"), 0);
  EXPECT_STREQ(user->name, "Maria");
  EXPECT_STREQ(user->surname, "");
  EXPECT_EQ(user->value1, 0u);
  EXPECT_EQ(user->value2, 0u);
  // The values are reset to 0, but sys_user_id is kept when the text does not carry one.
  EXPECT_EQ(user->sys_user_id, 77u);
}

TEST(UserSplitName, StructuredTextIsCutToEachBufferWithoutSplittingACharacter) {
  UserRecord user;
  // No text starts with anything but \x04 here: four separators lead from field 1 to field 5, and
  // four more to the document type X. The last numbers are value1, value2, sys_user_id and byte3.
  const std::string text = "\x04" + std::string(60, 'n') + "\x04" + repeat("ç", 50) +
                           "\x04" + std::string(30, 'a') + "\x04\x04\x04\x04" +
                           std::string(12, 'e') + "\x04\x04\x04\x04X\x04" + "doc" + "\x04" + "tel" +
                           "\x04" + "4294967295\x04" + "2\x04" + "3\x04" + "300";
  ASSERT_EQ(cKORDEX_CMD::UserSplitName(user.get(), text.c_str()), 0);
  EXPECT_EQ(std::string(user->name), std::string(50, 'n'));
  EXPECT_EQ(std::string(user->surname), repeat("ç", 25));  // 50 bytes of 51
  EXPECT_EQ(std::string(user->field[0]), std::string(20, 'a'));
  EXPECT_EQ(std::string(user->field[4]), std::string(10, 'e'));
  EXPECT_STREQ(user->document, "doc");
  EXPECT_STREQ(user->phone, "tel");
  // The largest 32-bit unsigned number, which a signed 32-bit conversion could not hold.
  EXPECT_EQ(user->value1, 4294967295u);
  EXPECT_EQ(user->value2, 2u);
  EXPECT_EQ(user->sys_user_id, 3u);
  // byte3 has eight bits, so 300 becomes 300 - 256 = 44 without an error.
  EXPECT_EQ(user->byte3, static_cast<uint8_t>(300));
}

TEST(UserLimits, FunctionsAndMembers) {
  EXPECT_EQ(cKORDEX_CMD::UserName_CONTROLLER_MAX_LENGHT(), 255);
  EXPECT_EQ(cKORDEX_CMD::UserName_MAX_LENGHT(), 50);
  EXPECT_EQ(cKORDEX_CMD::USER_SURNAME_MAX_LENGHT(), 50);
  // The argument counts the fields from 1. Fields 4 and 5 are the two sides of the change from 20
  // to 10 characters, and a number outside 1 to 8, such as 0 or 9, gives 0.
  EXPECT_EQ(cKORDEX_CMD::USER_FIELDx_MAX_LENGHT(4), 20);
  EXPECT_EQ(cKORDEX_CMD::USER_FIELDx_MAX_LENGHT(5), 10);
  EXPECT_EQ(cKORDEX_CMD::USER_FIELDx_MAX_LENGHT(9), 0);
  EXPECT_EQ(cKORDEX_CMD::USER_FIELDx_MAX_LENGHT(0), 0);
  EXPECT_EQ(cKORDEX_CMD::USER_DOCUMENT_MAX_LENGHT(), 20);
  EXPECT_EQ(cKORDEX_CMD::USER_PHONE_MAX_LENGHT(), 20);
}

}  // namespace
