/*
 * Checks which drives get mounted and with which exact command, without touching real devices. A
 * test lays out fake device and kernel files under root_, calls the FS_ functions, and then
 * inspects the argument lists the fixture's command runner recorded. An empty list proves that no
 * program was started.
 */
#include "platform/fs_drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/program_runner.h"
#include "platform_fixture.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;
using vantor::platform::ScopedCommandRunner;

// Records every program the drive code would run; each "succeeds".
class FsDrivesTest : public vantor::test::PlatformTreeTest {
 protected:
  void disk(const std::string& name, bool removable) {
    writeFile(root_ + "/dev/" + name, "disk");
    writeFile(root_ + "/dev/" + name + "1", "partition");
    // The kernel's flag file holds "1" or "0" with a line end, and this is what separates a stick
    // from a fixed disk.
    writeFile(root_ + "/sys/block/" + name + "/removable", removable ? "1\n" : "0\n");
  }

  // Declared before runner_, whose lambda appends to it, so it is built first and destroyed last.
  std::vector<std::vector<std::string>> runs_;
  ScopedCommandRunner runner_{[this](const Command& cmd) {
    runs_.push_back(cmd.argv);
    CommandResult r;
    r.started = r.exited = true;
    r.exitCode = 0;
    return r;
  }};
};

TEST_F(FsDrivesTest, ADiskTheKernelDoesNotCallRemovableIsNeverMounted) {
  disk("sda", false);
  EXPECT_EQ(FS_MountDrive("U:"), 1);
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(FS_UsbDevice(), "");
}

TEST_F(FsDrivesTest, TheRemovablePartitionIsMountedOnTheMountPoint) {
  disk("sda", false);  // the system's own disk
  disk("sdb", true);
  EXPECT_EQ(FS_MountDrive("U:"), 0);
  const std::string device = root_ + "/dev/sdb1";
  const std::string mountPoint = root_ + "/mnt/pen1";
  ASSERT_EQ(runs_.size(), 1u);
  // Arguments are passed one by one, and "--" ends the options, so a path can never be read as an
  // option.
  EXPECT_EQ(runs_[0], (std::vector<std::string>{"mount", "--", device, mountPoint}));
  EXPECT_TRUE(std::filesystem::is_directory(mountPoint));
  EXPECT_EQ(FS_UsbDevice(), device);

  EXPECT_EQ(FS_UnmountDrive("U:"), 0);
  // Unmounting names the mount point, not the device.
  EXPECT_EQ(runs_.back(), (std::vector<std::string>{"umount", "--", mountPoint}));
  FS_ForgetUsbDevice();
  EXPECT_EQ(FS_UsbDevice(), "");
}

TEST_F(FsDrivesTest, AFailedMountIsAFailure) {
  disk("sda", true);
  // Takes over from the fixture's runner within this test. Exit code 32 becomes a plain 1 from
  // FS_MountDrive, while FS_UnmountDrive hands it on unchanged.
  ScopedCommandRunner failing([](const Command&) {
    CommandResult r;
    r.started = r.exited = true;
    r.exitCode = 32;
    return r;
  });
  EXPECT_EQ(FS_MountDrive("U:"), 1);
  EXPECT_EQ(FS_UnmountDrive("U:"), 32);
}

TEST_F(FsDrivesTest, OtherDrivesAndNames) {
  EXPECT_EQ(FS_MountDrive("S:"), 0);
  EXPECT_EQ(FS_MountDrive("U:"), 1);  // no disk at all
  EXPECT_EQ(FS_MountDrive("X:"), 1);
  EXPECT_EQ(FS_MountDrive("U"), 1);
  // For these drives the answer equals the length of the name: 2 for "S:" and 5 for "X:abc".
  EXPECT_EQ(FS_UnmountDrive("S:"), 2);
  EXPECT_EQ(FS_UnmountDrive("X:abc"), 5);
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(FS_CheckDrive("S:"), -1);
  EXPECT_EQ(FS_RecheckDrive("S:"), -1);
  EXPECT_EQ(FS_FormatDrive("S:"), -1);
  EXPECT_EQ(HAL_OS_ServiceInstall("/usr/bin/x", "x", 2), 0);
}

}  // namespace
