/*
 * Starts threads through the three create calls and checks the name and argument they get, then
 * checks that pauses of zero or less succeed. Each thread reports through the one global g_seen,
 * so a test clears ran before a start and waits for it before reading the rest or starting another
 * thread.
 */
#include "platform/os_tasks.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/os_delay.h"
#include "support/test_support.h"

namespace {

struct Seen {
  std::atomic<bool> ran{false};
  char name[32] = {};
  void* arg = nullptr;
};

Seen g_seen;

void* recordName(void* arg) {
  pthread_getname_np(pthread_self(), g_seen.name, sizeof g_seen.name);
  g_seen.arg = arg;
  // Set last: the atomic store publishes name and arg, so a test that has seen ran may read both
  // without a lock.
  g_seen.ran = true;
  return nullptr;
}

TEST(OsTasks, ThreadRunsWithItsNameAndArgument) {
  struct Case {
    const char* given;
    // Linux keeps 15 characters of a thread name plus the closing zero.
    const char* expected;
  };
  // The longest name the system uses, and one the kernel has to cut.
  for (Case c : {Case{"tkSerialReceive", "tkSerialReceive"},
                 Case{"tkNameLongerThanFifteen", "tkNameLongerTha"}}) {
    g_seen.ran = false;
    int marker = 0;
    EXPECT_EQ(HAL_TaskCreate(recordName, c.given, 0, &marker, 0, 0), nullptr);
    ASSERT_TRUE(vantor::test::waitFor([] { return g_seen.ran.load(); }));
    EXPECT_STREQ(g_seen.name, c.expected);
    EXPECT_EQ(g_seen.arg, &marker);
  }
}

TEST(OsTasks, AnonymousAndNamedFormsStartTheirThreads) {
  g_seen.ran = false;
  EXPECT_EQ(HAL_TaskCreateAnon(recordName), 0);
  ASSERT_TRUE(vantor::test::waitFor([] { return g_seen.ran.load(); }));
  EXPECT_EQ(g_seen.arg, nullptr);

  g_seen.ran = false;
  EXPECT_EQ(HAL_TaskCreateNamed(recordName, "tkCmd"), nullptr);
  ASSERT_TRUE(vantor::test::waitFor([] { return g_seen.ran.load(); }));
  EXPECT_STREQ(g_seen.name, "tkCmd");
}

TEST(OsTasks, PausesOfZeroOrLessReturnAtOnce) {
  for (int ms : {0, -1, -2147483647}) {
    EXPECT_EQ(HAL_TaskDelayMs(ms), 0);
    EXPECT_EQ(SYSTEM_Client_RtOs_DelayMs(ms), 0);
    EXPECT_EQ(HAL_usleep(ms), 0);
  }
  EXPECT_EQ(HAL_DelayMsNs(0), 0);
}

}  // namespace
