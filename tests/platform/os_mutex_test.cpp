#include "platform/os_mutex.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <fstream>
#include <string>

#include "support/test_support.h"

namespace {

// A name that is an existing file of this test alone, so its key is unique.
std::string ownName(const std::string& leaf) {
  std::string path = vantor::test::freshDir("os_mutex_" + leaf) + "/" + leaf;
  std::ofstream(path) << "x";
  return path;
}

TEST(OsMutex, OpenNeverFindsAMutex) {
  std::string name = ownName("open");
  OSHAL_MUTEX key = OSHAL_CreateMutex(nullptr, 0, name.c_str());
  ASSERT_NE(key, 0);
  EXPECT_EQ(OSHAL_OpenMutex(0, name.c_str()), nullptr);
  EXPECT_EQ(OSHAL_OpenMutex(0, "ZAVT-Vantor-Server-BackupCriar"), nullptr);
  EXPECT_EQ(OSHAL_CloseMutex(key), 0);
}

TEST(OsMutex, SameNameGivesTheSameKeyAndOneSemaphoreSet) {
  std::string name = ownName("same");
  OSHAL_MUTEX first = OSHAL_CreateMutex(nullptr, 1, name.c_str());
  OSHAL_MUTEX second = OSHAL_CreateMutex(nullptr, 0, name.c_str());
  ASSERT_NE(first, 0);
  EXPECT_EQ(first, ftok(name.c_str(), 'S'));
  EXPECT_EQ(second, first);
  EXPECT_GE(semget(first, 0, 0), 0);

  // One close removes the set both calls share; a second close finds none.
  EXPECT_EQ(OSHAL_CloseMutex(first), 0);
  EXPECT_LT(semget(first, 0, 0), 0);
  EXPECT_EQ(OSHAL_CloseMutex(second), -1);
  // Once removed, the name gets a fresh set under the same key.
  EXPECT_EQ(OSHAL_CreateMutex(nullptr, 0, name.c_str()), first);
  EXPECT_EQ(OSHAL_CloseMutex(first), 0);
}

// The system's own mutex names are not files: ftok answers -1 for all of
// them and that value is the key they share.
TEST(OsMutex, NameThatIsNoFileUsesKeyMinusOne) {
  EXPECT_EQ(OSHAL_CreateMutex(nullptr, 0, "ZAVT-Vantor-CHECK-SYSTEM-DBFULL"), -1);
  EXPECT_EQ(OSHAL_CreateMutex(nullptr, 0, "ZAVT-Vantor-Server-BackupCriar"), -1);
  EXPECT_EQ(OSHAL_CloseMutex(-1), 0);
}

TEST(OsMutex, CloseOfAnUnknownHandleFails) {
  EXPECT_EQ(OSHAL_CloseMutex(0), -1);
  std::string name = ownName("unknown");
  EXPECT_EQ(OSHAL_CloseMutex(ftok(name.c_str(), 'S')), -1);
  EXPECT_EQ(OSHAL_CreateMutex(nullptr, 0, nullptr), 0);
}

}  // namespace
