#pragma once
// The drives of the file-system layer: "S:", the board's memory card (here
// a folder that is always present), and "U:", a USB stick mounted at
// FS_UsbMountPoint(). Device nodes and the kernel's /sys files are read
// under the platform root (machine_root.h); mount and umount run through the
// platform's command runner.
#include <string>

// "S:": 0. "U:": mounts the first partition of a removable disk, /dev/sda1
// or else /dev/sdb1 (creating the node /dev/sda1 of a removable /dev/sda that
// lacks it), on the mount point, created when missing: 0 when mounted. A disk
// the kernel does not report as removable is never mounted. 1 for a failure,
// for any other drive and for names shorter than 2 characters.
int FS_MountDrive(const char* drive);
// "U:": unmounts the stick and answers umount's exit status. Any other name:
// its length.
int FS_UnmountDrive(const char* drive);

// The memory card's check, re-check and format: nothing to do here, -1.
int FS_CheckDrive(const char* drive);
int FS_RecheckDrive(const char* drive);
int FS_FormatDrive(const char* drive);

// The device FS_MountDrive took for the stick; empty before it found one.
std::string FS_UsbDevice();
// Forgets it (FS_Init).
void FS_ForgetUsbDevice();

// Service registration of the platform's other targets: nothing is
// registered here. Answers 0.
int HAL_OS_ServiceInstall(const char* executable, const char* serviceName, int startType);
