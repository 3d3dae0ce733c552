// cBD: the local files of the data folder (the ini file config.ini and the
// text log log.txt) and file compression.
#include <atomic>
#include <string>

#include "platform/rtc_time.h"
#include "utils/cBD.h"
#include "utils/text_log.h"
#include "zavt/ini_file.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/zlib_file.h"

namespace {

constexpr const char* kIniName = "config.ini";
constexpr const char* kLogName = "log.txt";
// ini_gets's buffer for a u_string value.
constexpr int kIniValueMax = 4096;

// Whether the last append to a text log failed: the failure is logged once,
// and the return once it works again.
std::atomic<bool> textLogFailing{false};

}  // namespace

int cBD::setIniFile(const char* name) {
  // The files are always those of the data folder: a name from a caller
  // could point anywhere.
  if (name != nullptr) return kFail;
  std::string folder = u_AppDataPath();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  iniPath_ = folder + kIniName;
  logPath_ = folder + kLogName;
  return kOk;
}

int cBD::IniRead(const char* section, const char* key, const char* def, char* out,
                 unsigned int size) {
  if (out == nullptr || size == 0) return kOk;
  ini_gets(section, key, def, out, static_cast<int>(size), iniPath_.c_str());
  return kOk;
}

int cBD::IniRead(const char* section, const char* key, const char* def, u_string& out) {
  std::string buffer(kIniValueMax, '\0');
  const int length = ini_gets(section, key, def, buffer.data(), kIniValueMax, iniPath_.c_str());
  buffer.resize(length > 0 ? static_cast<size_t>(length) : 0);
  out = buffer;
  return kOk;
}

int cBD::IniRead(const char* section, const char* key, int def, int* out) {
  if (out != nullptr) *out = static_cast<int>(ini_getl(section, key, def, iniPath_.c_str()));
  return kOk;
}

int cBD::IniRead(const char* section, const char* key, unsigned short def, unsigned short* out) {
  int value = 0;
  IniRead(section, key, static_cast<int>(def), &value);
  if (out != nullptr) *out = static_cast<unsigned short>(value);
  return kOk;
}

int cBD::IniRead(const char* section, const char* key, unsigned int def, unsigned int* out) {
  int value = 0;
  IniRead(section, key, static_cast<int>(def), &value);
  if (out != nullptr) *out = static_cast<unsigned int>(value);
  return kOk;
}

int cBD::IniWrite(const char* section, const char* key, const char* value) {
  if (ini_puts(section, key, value, iniPath_.c_str()) != 0) return kOk;
  // A value with a line break is refused as well as an unwritable file.
  LOGW("%s: [%s] %s não gravado", vantor::log::Excerpt(iniPath_).c_str(),
       vantor::log::Excerpt(section != nullptr ? section : "").c_str(),
       vantor::log::Excerpt(key != nullptr ? key : "").c_str());
  return kFail;
}

int cBD::IniWrite(const char* section, const char* key, int value) {
  return IniWrite(section, key, std::to_string(value).c_str());
}

int cBD::LogAdd(const char* text) {
  if (logSwitch_ == 0) return kOk;
  RTCTime now{};
  RTCGetTime(&now);
  std::string why;
  if (vantor::db::AppendTextLogLine(
          logPath_, vantor::db::TextLogLine(now, text != nullptr ? text : ""), &why)) {
    if (textLogFailing.exchange(false))
      LOGI("%s gravado de novo", vantor::log::Excerpt(logPath_).c_str());
    return kOk;
  }
  if (!textLogFailing.exchange(true))
    LOGW("%s não gravado: %s", vantor::log::Excerpt(logPath_).c_str(), why.c_str());
  return kFail;
}

int cBD::Compress(const char* source, const char* target) {
  return ZLIB_Compress(source, target);
}

int cBD::Compress(u_string& source, u_string& target) {
  return Compress(source.c_str(), target.c_str());
}

int cBD::DeCompress(const char* source, const char* target) {
  return ZLIB_DeCompress(source, target);
}

int cBD::DeCompress(u_string& source, u_string& target) {
  return DeCompress(source.c_str(), target.c_str());
}
