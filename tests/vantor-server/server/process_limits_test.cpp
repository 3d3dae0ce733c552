// The open-files limit is raised to what the system allows.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "vantor-server/server/process_limits.h"

namespace {

TEST(ProcessLimits, SoftOpenFilesLimitIsRaisedToTheHardOneAndTheStackIsLeftAlone) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // Whatever limits the machine gives: an unlimited hard limit is made a
  // number first (a process may always lower its own), and the soft limit
  // starts below the hard one.
  if (files.rlim_max == RLIM_INFINITY) {
    files.rlim_max = 4096;
    if (files.rlim_cur > files.rlim_max) files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  ASSERT_GE(files.rlim_max, 2u);
  rlimit lowered = files;
  lowered.rlim_cur = files.rlim_max / 2;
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
