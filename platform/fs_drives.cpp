/*
 * Maps drive names to what this platform has: "S:" needs no mounting, and "U:" is a removable USB
 * partition handled by running the mount and umount programs. Mounting looks for the partition,
 * records its device path under a lock, then mounts it on the USB mount point. The record outlives
 * both a failed mount and an unmount; FS_ForgetUsbDevice clears it.
 */
#include "platform/fs_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/fs_target_name.h"
#include "platform/machine_root.h"
#include "platform/program_runner.h"
#include "zavt/log.h"

namespace {

// The stick's first partition when the kernel names it before the disk's.
constexpr unsigned kSdaMajor = 8;
constexpr unsigned kSda1Minor = 1;

std::mutex g_usbDeviceLock;
std::string g_usbDevice;  // guarded by g_usbDeviceLock

// Tests by opening, so a device node with no device behind it counts as absent, which a check of
// the path alone would miss.
bool opensForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// True when the kernel reports disk `disk` ("sda") as removable.
bool isRemovableDisk(const std::string& disk) {
  std::ifstream in(vantor::platform::machinePath("/sys/block/" + disk + "/removable"));
  char flag = '0';
  // A missing or empty file makes the read fail, which counts as not removable.
  return in.get(flag) && flag == '1';
}

bool isDrive(const char* drive, char letter) {
  return drive[0] == letter && drive[1] == ':';
}

// The removable partition to mount, or "" (with the reason logged).
std::string findUsbPartition() {
  const std::string sda = vantor::platform::machinePath("/dev/sda");
  const std::string sda1 = vantor::platform::machinePath("/dev/sda1");
  // The node is created only when the removable disk itself opens but its first partition does
  // not.
  if (isRemovableDisk("sda") && opensForReading(sda) && !opensForReading(sda1) &&
      ::mknod(sda1.c_str(), S_IFBLK | 0660, makedev(kSdaMajor, kSda1Minor)) != 0)
    LOGW("cannot create the device node %s: %s", sda1.c_str(), std::strerror(errno));
  for (const char* disk : {"sda", "sdb"}) {
    const std::string partition = vantor::platform::machinePath(std::string("/dev/") + disk + "1");
    if (!opensForReading(partition)) continue;
    // Keeps a fixed disk from being mounted as the stick. With a fixed sda and a removable sdb,
    // sda1 is logged and skipped and sdb1 is returned.
    if (isRemovableDisk(disk)) return partition;
    LOGW("%s is not on a removable disk; it is not mounted as the USB stick", partition.c_str());
  }
  return "";
}

}  // namespace

int FS_MountDrive(const char* drive) {
  if (drive == nullptr || std::strlen(drive) < 2) return 1;
  if (isDrive(drive, 'S')) return 0;
  if (!isDrive(drive, 'U')) return 1;

  const std::string device = findUsbPartition();
  if (device.empty()) {
    LOGW("no USB stick to mount");
    return 1;
  }
  {
    // The lock is released before mount runs, so FS_UsbDevice does not wait for the child process.
    std::lock_guard lock(g_usbDeviceLock);
    g_usbDevice = device;
  }
  const std::string mountPoint = FS_UsbMountPoint();
  std::error_code ec;
  // This overload reports through ec instead of throwing; if the directory is missing, the mount
  // below fails and is logged.
  std::filesystem::create_directories(mountPoint, ec);
  vantor::platform::Command mount;
  // The "--" ends the options, so the paths after it cannot be taken for one.
  mount.argv = {"mount", "--", device, mountPoint};
  mount.err = vantor::platform::Stream::capture;
  const vantor::platform::CommandResult result = vantor::platform::runCommand(mount);
  if (result.status() == 0) {
    LOGI("USB stick %s mounted on %s", device.c_str(), mountPoint.c_str());
    return 0;
  }
  LOGW("cannot mount %s on %s: mount ended with %d %s", device.c_str(), mountPoint.c_str(),
       result.status(), vantor::log::Excerpt(result.error.empty() ? result.output : result.error).c_str());
  return 1;
}

int FS_UnmountDrive(const char* drive) {
  if (drive == nullptr) return 0;
  // Any name other than the USB drive answers its own length: "S:" gives 2, an empty name 0.
  if (std::strlen(drive) < 2 || !isDrive(drive, 'U')) return static_cast<int>(std::strlen(drive));
  vantor::platform::Command umount;
  umount.argv = {"umount", "--", FS_UsbMountPoint()};
  const int status = vantor::platform::runCommand(umount).status();
  if (status != 0) LOGW("cannot unmount %s: umount ended with %d", FS_UsbMountPoint().c_str(), status);
  return status;
}

int FS_CheckDrive(const char*) { return -1; }
int FS_RecheckDrive(const char*) { return -1; }
int FS_FormatDrive(const char*) { return -1; }

std::string FS_UsbDevice() {
  // The lock covers the copy, so the caller gets a string of its own that a later mount cannot
  // change.
  std::lock_guard lock(g_usbDeviceLock);
  return g_usbDevice;
}

void FS_ForgetUsbDevice() {
  std::lock_guard lock(g_usbDeviceLock);
  g_usbDevice.clear();
}

int HAL_OS_ServiceInstall(const char*, const char*, int) { return 0; }
