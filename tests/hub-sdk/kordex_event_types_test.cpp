// Event-type groups and names.
#include "hub-sdk/kordex_event_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The group functions answer 0 for a member and 1 for any other code, the reverse of a C++ bool.
// Testing their result directly as a condition would turn its meaning round.
TEST(KordexEventTypes, GroupsAndNamesOfEveryCode) {
  const std::set<int> access = {1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 29, 30, 31, 32, 33,
                                104, 105, 106, 241};
  const std::set<int> equipment = {21, 22, 23, 24, 25, 26, 99, 100, 101, 102, 103};
  // The range starts below zero and ends above 255, so codes that don't fit an unsigned byte are
  // checked too.
  for (int type = -10; type <= 300; ++type) {
    const bool isAccess = access.count(type) != 0;
    const bool isEquipment = equipment.count(type) != 0;
    EXPECT_EQ(EVENT_GROUP_Access(type), isAccess ? 0 : 1) << type;
    EXPECT_EQ(EVENT_GROUP_Equipment(type), isEquipment ? 0 : 1) << type;
    EXPECT_EQ(EVENT_GROUP_System(type), type == 2 ? 0 : 1) << type;
    // For example, 99 gives -2, 11 gives -1, 2 gives -5 and 0 gives -4. The sets don't overlap, so
    // the order of these tests doesn't affect the expected value.
    const int group = isEquipment ? -2 : isAccess ? -1 : type == 2 ? -5 : -4;
    EXPECT_EQ(EVENT_Group(type), group) << type;
  }
  EXPECT_EQ(EVENT_GROUP_Access(256 + 11), 1);  // not taken modulo 256

  struct Name {
    int code;
    const char* name;
  };
  // The codes sit on the edges of the named runs, such as 33 and 34 or 98 and 99. Numbered entry
  // and exit names alternate from 111, so ENTROU16 is 111 + 2 * 15 = 141 and SAIU32 is 112 + 2 *
  // 31 = 174. The VEIC run repeats the pattern from 175.
  const Name names[] = {
      {-7, "VANTOR_UNKNOW_EVENT"},
      {-6, "VANTOR_EVT_NO_EVENT"},
      {-1, "VANTOR_EVT_GROUP_VANTOR"},
      {0, "VANTOR_EVT_MIDIA_LIVRE"},
      {11, "VANTOR_EVT_MIDIA_ENTROU"},
      {18, "VANTOR_EVT_NO_EVENT_ONLY_STATUS"},
      {33, "VANTOR_EVT_FILE_NOT_FOUND"},
      {34, "VANTOR_UNKNOW_EVENT"},
      {98, "VANTOR_UNKNOW_EVENT"},
      {99, "VANTOR_EVT_USER"},
      {110, "VANTOR_EVT_TICKET_SAIDA_MANUAL"},
      {111, "VANTOR_EVT_MIDIA_ENTROU1"},
      {112, "VANTOR_EVT_MIDIA_SAIU1"},
      {141, "VANTOR_EVT_MIDIA_ENTROU16"},
      {174, "VANTOR_EVT_MIDIA_SAIU32"},
      {175, "VANTOR_EVT_MIDIA_VEIC_ENTROU1"},
      {238, "VANTOR_EVT_MIDIA_VEIC_SAIU32"},
      {239, "VANTOR_EVT_TICKET_LIBERADO_SISTEMA_EXTERNO"},
      {243, "VANTOR_EVT_DADO_TEMPLATE_CARREGADO"},
      {244, "VANTOR_UNKNOW_EVENT"},
      {246, "VANTOR_UNKNOW_EVENT"},
      {247, "VANTOR_EVT_MIDIA_DONT_SHOW"},
      {248, "VANTOR_UNKNOW_EVENT"},
      {1000, "VANTOR_UNKNOW_EVENT"},
  };
  for (const Name& n : names)
    EXPECT_STREQ(KORDEX_SDK_VANTOR_EVT_Description(n.code), n.name) << n.code;
  // The enum and the table come from one list.
  EXPECT_STREQ(KORDEX_SDK_VANTOR_EVT_Description(VANTOR_EVT_SEM_DESCRICAO),
               "VANTOR_EVT_SEM_DESCRICAO");
  EXPECT_EQ(VANTOR_EVT_SEM_DESCRICAO, 241);
}

// The two credential sets of the server's roads, pinned by number: a code
// moved from one to the other changes what the server counts or looks up.
TEST(KordexEventTypes, CredentialSetsOfTheStoringAndTheLiveRoad) {
  // Codes 9, 10, 20 and 33 are only in this set, and 6 is only in the live one.
  const std::set<int> stored = {1, 7, 8, 9, 10, 11, 12, 13, 14, 20, 29, 30, 31, 32, 33,
                                104, 105, 106, 241};
  const std::set<int> live = {1, 6, 7, 8, 11, 12, 13, 14, 29, 30, 31, 32, 104, 105, 106, 241};
  for (int type = -10; type <= 300; ++type) {
    // Unlike the group functions above, these two return true for a member.
    EXPECT_EQ(EVENT_StoreLooksUpCredential(type), stored.count(type) != 0) << type;
    EXPECT_EQ(EVENT_LiveCountsCredential(type), live.count(type) != 0) << type;
  }
  EXPECT_FALSE(EVENT_LiveCountsCredential(256 + 11));  // not taken modulo 256
}

}  // namespace
