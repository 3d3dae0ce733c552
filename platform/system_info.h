#pragma once
// Figures of the machine and of this process: whether the system is
// Android, the process's thread count, and the processor load of the process
// and of the whole system. The kernel's files are read under the platform
// root (machine_root.h).
namespace ZAVT {

class sSysInfo {
 public:
  // True on Android: the argument "RUNNING_IN_ANDROID", the variables
  // ANDROID_DATA or ANDROID_ROOT, "android" in /proc/version or
  // /proc/cmdline, or the folders and files an Android system has. Found
  // once, then answered from a cache.
  static bool isAndroid();

  // Threads of this process ("Threads:" of /proc/<pid>/status); 0 when it
  // cannot be read.
  static int getThreadCount();

  // The processor load of this process since the last reading, in percent
  // of the whole machine (all its processors): initProcessCpu takes the
  // first reading (and counts the processors), getProcessCpuUsage each next
  // one. -1 when there is no figure: no clock tick passed since the last
  // reading, a time went back, or no processor was counted.
  static void initProcessCpu();
  static double getProcessCpuUsage();
  // initProcessCpu, then getProcessCpuUsage.
  static double startProcessCpuUsage();

  // The load of the whole system since the last reading, in percent, from
  // the first line of /proc/stat (user, nice, system and idle time). -1 when
  // the file cannot be read, a counter went back or no time passed.
  static void initSystemCpu();
  static double getSystemCpuUsage();
};
using SysInfo = sSysInfo;

}  // namespace ZAVT
