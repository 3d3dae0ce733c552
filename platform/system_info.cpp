#include "platform/system_info.h"

#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/machine_root.h"
#include "zavt/s_file.h"
#include "zavt/system.h"

namespace ZAVT {
namespace {

// The Android answer once it is known; any other value: not yet.
constexpr uint32_t kIsAndroid = 0x55AA55AA;
constexpr uint32_t kIsNotAndroid = 0xAA55AA55;
std::atomic<uint32_t> g_androidCache{0};

constexpr size_t kProcFileMaxBytes = 32767;

std::string machineFile(const std::string& absolute) { return vantor::platform::machinePath(absolute); }

bool existsUnderRoot(const char* absolute, bool folder) {
  struct stat st {};
  if (::stat(machineFile(absolute).c_str(), &st) != 0) return false;
  return !folder || S_ISDIR(st.st_mode);
}

bool environmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool findAndroid() {
  if (sConsole::CommandLineContainArgument("RUNNING_IN_ANDROID")) return true;
  if (environmentSet("ANDROID_DATA") || environmentSet("ANDROID_ROOT")) return true;
  u_string kernel;
  u_string commandLine;
  sFile::ReadAllText(machineFile("/proc/version").c_str(), kernel, kProcFileMaxBytes);
  sFile::ReadAllText(machineFile("/proc/cmdline").c_str(), commandLine, kProcFileMaxBytes);
  if (u_string(kernel + commandLine).ContainsIgnoreCase("ANDROID")) return true;
  if (existsUnderRoot("/system/build.prop", false)) return true;
  if (existsUnderRoot("/storage/self/primary/Android/data/", true)) return true;
  return existsUnderRoot("/data/local/tmp", true) && existsUnderRoot("/sdcard", true);
}

// The last reading of each load figure. Callers read the figures from one
// thread; the lock only keeps two readers from tearing a reading.
std::mutex g_loadLock;
struct ProcessReading {
  clock_t ticks = 0;
  clock_t systemTime = 0;
  clock_t userTime = 0;
  int processors = 0;
} g_process;  // guarded by g_loadLock
struct SystemReading {
  unsigned long long user = 0, nice = 0, system = 0, idle = 0;
} g_system;  // guarded by g_loadLock

ProcessReading readProcessTimes() {
  ProcessReading r;
  struct tms now {};
  r.ticks = ::times(&now);
  r.systemTime = now.tms_stime;
  r.userTime = now.tms_utime;
  return r;
}

int countProcessors() {
  std::ifstream in(machineFile("/proc/cpuinfo"));
  int count = 0;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("processor", 0) == 0) ++count;
  return count;
}

bool readSystemTimes(SystemReading& r) {
  FILE* stat = std::fopen(machineFile("/proc/stat").c_str(), "r");
  if (stat == nullptr) return false;
  const int read = std::fscanf(stat, "cpu %llu %llu %llu %llu", &r.user, &r.nice, &r.system, &r.idle);
  std::fclose(stat);
  return read == 4;
}

}  // namespace

bool sSysInfo::isAndroid() {
  const uint32_t cached = g_androidCache.load();
  if (cached == kIsAndroid || cached == kIsNotAndroid) return cached == kIsAndroid;
  const bool android = findAndroid();
  g_androidCache = android ? kIsAndroid : kIsNotAndroid;
  return android;
}

int sSysInfo::getThreadCount() {
  std::ifstream in(machineFile("/proc/" + std::to_string(::getpid()) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    int threads = 0;
    if (line.compare(0, 7, "Threads") == 0 && std::sscanf(line.c_str(), "Threads: %d", &threads) == 1)
      return threads;
  }
  return 0;
}

void sSysInfo::initProcessCpu() {
  ProcessReading r = readProcessTimes();
  r.processors = countProcessors();
  std::lock_guard lock(g_loadLock);
  g_process = r;
}

double sSysInfo::getProcessCpuUsage() {
  ProcessReading now = readProcessTimes();
  std::lock_guard lock(g_loadLock);
  const ProcessReading last = g_process;
  now.processors = last.processors;
  g_process = now;
  if (now.ticks <= last.ticks || now.systemTime < last.systemTime || now.userTime < last.userTime ||
      last.processors <= 0)
    return -1;
  const double used = static_cast<double>((now.systemTime + now.userTime) - (last.systemTime + last.userTime));
  return used / static_cast<double>(now.ticks - last.ticks) / last.processors * 100.0;
}

double sSysInfo::startProcessCpuUsage() {
  initProcessCpu();
  return getProcessCpuUsage();
}

void sSysInfo::initSystemCpu() {
  SystemReading r;
  if (!readSystemTimes(r)) return;
  std::lock_guard lock(g_loadLock);
  g_system = r;
}

double sSysInfo::getSystemCpuUsage() {
  SystemReading now;
  if (!readSystemTimes(now)) return -1;
  std::lock_guard lock(g_loadLock);
  const SystemReading last = g_system;
  g_system = now;
  if (now.user < last.user || now.nice < last.nice || now.system < last.system || now.idle < last.idle)
    return -1;
  const unsigned long long busy = (now.user + now.nice + now.system) - (last.user + last.nice + last.system);
  const unsigned long long total = busy + (now.idle - last.idle);
  if (total == 0) return -1;
  return 100.0 * static_cast<double>(busy) / static_cast<double>(total);
}

}  // namespace ZAVT
