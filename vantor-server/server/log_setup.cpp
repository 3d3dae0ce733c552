#include "vantor-server/server/log_setup.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"

namespace {

std::mutex g_setupLock;
std::string g_fileName;  // guarded by g_setupLock; fixed by the first set-up
std::atomic<int> g_once{0};

// Every file the sink opens, the first and each one a rotation starts, is
// created 0640; one left looser by an earlier run is tightened.
spdlog::file_event_handlers privateFiles() {
  spdlog::file_event_handlers handlers;
  handlers.before_open = [](const spdlog::filename_t& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
    if (fd >= 0) ::close(fd);
  };
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    if (file != nullptr) ::fchmod(::fileno(file), kLogFileMode);
  };
  return handlers;
}

}  // namespace

bool LogLevelSetting(spdlog::level::level_enum* level) {
  const std::string name =
      vantor::Settings::instance().get("log_level", vantor::defaults::kLogLevel);
  static const std::pair<const char*, spdlog::level::level_enum> kLevels[] = {
      {"verbose", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},     {"warning", spdlog::level::warn},
      {"error", spdlog::level::err}};
  for (const auto& [text, value] : kLevels) {
    if (name != text) continue;
    if (level != nullptr) *level = value;
    return true;
  }
  return false;
}

namespace {

std::string logFileName(int clientId) {
  char name[4096];
  std::snprintf(name, sizeof name, "%s/%d-vantor-server.log", ZAVT::sPath::LogPath().c_str(),
                clientId);
  return name;
}

}  // namespace

void _log_init(int clientId) {
  std::lock_guard lock(g_setupLock);
  if (g_fileName.empty()) g_fileName = logFileName(clientId);

  std::vector<spdlog::sink_ptr> sinks;
  try {
    ZAVT::sDirectory::CreateDirectory(ZAVT::sPath::LogPath(), true);
    // spdlog counts rotated files besides the one being written.
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        g_fileName, kLogFileBytes, kLogFiles - 1, false, privateFiles()));
  } catch (const std::exception& e) {
    // The log cannot be written there; say so once and carry on without it.
    std::fprintf(stderr, "vantor-server: cannot write the log file %s: %s\n", g_fileName.c_str(),
                 e.what());
  }
  if (ZAVT::sSystem::ConsoleFlag())
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());

  auto logger = std::make_shared<spdlog::logger>("vantor-server", sinks.begin(), sinks.end());
  spdlog::level::level_enum level = spdlog::level::info;
  LogLevelSetting(&level);  // checked at start-up; a bad value keeps info
  logger->set_level(level);
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %-7l [%t] [%!@%#] %v");
  logger->flush_on(spdlog::level::info);
  vantor::log::setLogger(logger);
  LOGI("Init. Log file: %s", g_fileName.c_str());
}

void _log_init_once(int clientId) {
  int expected = 0;
  if (g_once.compare_exchange_strong(expected, 1)) _log_init(clientId);
}

void _log_init_stderr(const char* prefix, spdlog::level::level_enum level) {
  g_once.store(1);
  auto logger = std::make_shared<spdlog::logger>(
      prefix, std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_pattern(std::string(prefix) + ": %l: %v");
  logger->set_level(level);
  vantor::log::setLogger(logger);
}

bool LogFolderWritable(int clientId, std::string* problem) {
  const std::string folder = ZAVT::sPath::LogPath();
  std::string reason;
  if (!ZAVT::sDirectory::MakeWritable(folder, &reason)) {
    if (problem != nullptr) *problem = "names the folder " + folder + ", which " + reason;
    return false;
  }
  // The file as the log opens it: a folder the server may not write, or a
  // file of another owner left there, both stop it.
  const std::string name = logFileName(clientId);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
  if (fd < 0) {
    if (problem != nullptr)
      *problem = "names a folder whose log file " + name + " cannot be written (" +
                 std::strerror(errno) + ")";
    return false;
  }
  ::close(fd);
  return true;
}

std::string LogFileName() {
  std::lock_guard lock(g_setupLock);
  return g_fileName;
}
