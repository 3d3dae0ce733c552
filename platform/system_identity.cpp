#include "platform/system_identity.h"

#include <atomic>
#include <cstring>

#include "platform/debug_printer.h"
#include "platform/machine_root.h"
#include "platform/system_info.h"
#include "zavt/ini_file.h"
#include "zavt/log.h"
#include "zavt/s_file.h"

namespace {

constexpr const char* kOwnModelName = "K7402";
std::atomic<const char*> g_modelName{kOwnModelName};

// Files other than the device-tree model are read up to this size.
constexpr size_t kBoardFileMaxBytes = 32767;
// The kernel line that names the K7301 board in /proc/cpuinfo.
constexpr const char* kK7301CpuText = "K7301 K7302 K7401 K7402";

u_string readBoardFile(const char* absolute, size_t maxBytes = kBoardFileMaxBytes) {
  u_string text;
  ZAVT::sFile::ReadAllText(vantor::platform::machinePath(absolute).c_str(), text, maxBytes);
  return text;
}

// The value of `key` in the section "device" of the board's ini file.
u_string boardSetting(const char* key) {
  char value[256] = "";
  ini_gets("device", key, "", value, sizeof value,
           vantor::platform::machinePath("/zavt/data/APP.ZAV").c_str());
  return u_string(value);
}

struct Board {
  const char* logText;
  const char* description;
  const char* code;
  int number;
};

int answer(const Board& board, u_string& code, u_string& description) {
  code = board.code;
  description = board.description;
  LOGD("%s", board.logText);
  return board.number;
}

// The boards told apart by the sunxi information file; null for none.
const Board* sunxiBoard(const u_string& info) {
  static const Board m1{"DETECTADO K40617 M1", "K40617-M1 ZAVORUM", "Q40617-M1", HAL_MODEL_K40617_M1};
  static const Board nanoPiM1{"DETECTADO K41617 - NANOPI M1", "FriendlyElec NanoPi M1", "K41617",
                              HAL_MODEL_K41617_NANOPI_M1};
  static const Board m3Pcb{"DETECTADO K40617-M3 PCB K42617 - K45617 ZAVORUM",
                           "K40617-M3 PCB K42617 - K45617 ZAVORUM", "Q40617-M3-PCB_K42617_K45617",
                           HAL_MODEL_K40617_M3_K45617};
  static const Board m3{"DETECTADO K40617 M3", "K40617-M3 ZAVORUM", "Q40617-M3", HAL_MODEL_K40617_M3};
  static const Board m0{"DETECTADO K40617 PROTOTIPO", "K40617-M0 ZAVORUM", "Q40617-M0", HAL_MODEL_K40617_M0};
  static const Board m4{"DETECTADO K40617 PROTOTIPO", "K40617-M4 ZAVORUM", "Q40617-M4", HAL_MODEL_K40617_M4};
  static const Board m2{"DETECTADO K40617 PROTOTIPO COM SAIDA HDMI", "K40617-M2 ZAVORUM", "Q40617-M2",
                        HAL_MODEL_K40617_M2};
  if (info.ContainsIgnoreCase("K40617-M1 ZAVORUM")) return &m1;
  if (info.ContainsIgnoreCase("K40617-M3 ZAVORUM")) {
    if (boardSetting("CPU").CompareIgnoreCase("NANOPI_M1")) return &nanoPiM1;
    if (boardSetting("app").CompareIgnoreCase("K45617")) return &m3Pcb;
    return &m3;
  }
  if (info.ContainsIgnoreCase("Sun8iw7p1")) return &m0;
  if (info.ContainsIgnoreCase("FriendlyElec NanoPi-NEO")) return &m4;
  if (info.ContainsIgnoreCase("FriendlyElec NanoPi-M1")) return &m2;
  return nullptr;
}

// The boards told apart by /proc/cpuinfo; null for none.
const Board* cpuinfoBoard(const u_string& cpuinfo) {
  static const Board k7402{"DETECTADO K7402 A20", "K7402 ZAVORUM", "K7402", HAL_MODEL_K7402};
  static const Board k7301{"DETECTADO K7301", "K7301 ZAVORUM", "K7301", HAL_MODEL_K7301};
  static const Board k7503{"DETECTADO K7503", "K7503 ZAVORUM", "K7503", HAL_MODEL_K7503};
  if (cpuinfo.ContainsIgnoreCase("ARMv7 Processor rev 4 (v7l)")) return &k7402;
  if (cpuinfo.ContainsIgnoreCase(kK7301CpuText)) return &k7301;
  if (cpuinfo.ContainsIgnoreCase("MINI6410")) return &k7503;
  return nullptr;
}

}  // namespace

int HAL_OS_GetComputerName(char* buffer) {
  std::strcpy(buffer, "LINUX");
  return 0;
}

int HAL_OS_GetUserName(char* buffer) {
  std::strcpy(buffer, "I DONT KNOW");
  return 0;
}

int HAL_OS_Is64Bits() { return -1; }
const char* HAL_GetBuildDate() { return __DATE__ " " __TIME__; }
const char* HAL_GetPlatformName() { return "x86_64-Intel"; }
const char* HAL_GetModelName() { return g_modelName.load(); }

const char* vantor::platform::setModelName(const char* model) {
  return g_modelName.exchange(model != nullptr ? model : kOwnModelName);
}

int HAL_GetHardwareModel(u_string& code, u_string& description) {
  static const Board nanoPiM3{"DETECTADO K41617 - NANOPI M3", "Cortex-A53-S5P6818 FriendlyElec NanoPi M3",
                              "K41617", HAL_MODEL_K41617_NANOPI_M3};
  static const Board android{"DETECTADO ANDROID", "ANDROID ZAVORUM", "ANDROID", HAL_MODEL_ANDROID};
  description = "NOT DEFINED";
  code = "UNDEF";
  u_string model;
  ZAVT::sFile::ReadAllText(vantor::platform::machinePath("/proc/device-tree/model").c_str(), model);
  DEBUG_Printf("%s", model.c_str());
  if (model.find("FriendlyElec NanoPi M3") != std::string::npos) return answer(nanoPiM3, code, description);

  u_string sunxiInfo;
  if (ZAVT::sFile::ReadAllText(vantor::platform::machinePath("/sys/class/sunxi_info/sys_info").c_str(),
                               sunxiInfo, kBoardFileMaxBytes)) {
    if (const Board* board = sunxiBoard(sunxiInfo)) return answer(*board, code, description);
  }
  if (const Board* board = cpuinfoBoard(readBoardFile("/proc/cpuinfo")))
    return answer(*board, code, description);
  if (ZAVT::sSysInfo::isAndroid()) return answer(android, code, description);
  return HAL_MODEL_UNDEFINED;
}
