// The open-files limit is raised to what the system allows.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "vantor-server/process_limits.h"

namespace {

TEST(ProcessLimits, SoftOpenFilesLimitIsRaisedToTheHardOneAndTheStackIsLeftAlone) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // The test needs 64 as a soft limit, and setrlimit refuses a soft limit above the hard one, so a
  // hard limit under 64 cannot be used.
  if (files.rlim_max == RLIM_INFINITY || files.rlim_max < 64) GTEST_SKIP() << "unusual limits";
  // The hard limit is copied unchanged, because an unprivileged process that lowers it cannot
  // raise it again.
  rlimit lowered = files;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  rlimit stackBefore{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &stackBefore), 0);

  RaiseProcessLimits();

  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, files.rlim_max);
  EXPECT_EQ(after.rlim_max, files.rlim_max);
  rlimit stackAfter{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &stackAfter), 0);
  EXPECT_EQ(stackAfter.rlim_cur, stackBefore.rlim_cur);
  EXPECT_EQ(stackAfter.rlim_max, stackBefore.rlim_max);
}

}  // namespace
