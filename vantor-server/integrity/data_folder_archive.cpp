/*
 * Packs the database's data folder into a dated archive and then brings the database service back
 * up, going on only when a ping finds no server answering. The date gives the archive name, and
 * the archive name gives the marker whose presence skips the packing for the rest of that day. The
 * lock-file check and the service start still run on such a repeat call, with pauses between the
 * steps.
 */
#include "vantor-server/integrity/data_folder_archive.h"

#include <libpq-fe.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os_delay.h"
#include "platform/program_runner.h"
#include "platform/rtc_time.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "zavt/log.h"
#include "zavt/s_file.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kDataFolder = "c:/zavt/app/bd/data";
constexpr const char* kArchiver = "c:/zavt/app/vantors/bin/7zr-alone.exe";
constexpr const char* kLockFile = "C:\\ZAVT\\App\\BD\\Data\\postmaster.pid";
constexpr const char* kLogReset = "c:/zavt/app/bd/bin/pg_resetxlog.exe";
constexpr int kLastVolume = 99;

// The archive of a day: "c:/zavt/app/bd/data-YYYYMMDD.7z".
std::string archiveOf(const RTCTime& day) {
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", day.year, day.month, day.day);
  return std::string("c:/zavt/app/bd/data-") + date + ".7z";
}

}  // namespace

bool Database_IsStopped(std::string* why) {
  const ZAVT::zavt_vantor config(cVantorServerMulti::defaultClientId(), true);
  // The whole connection text goes in as "dbname"; the final argument 1 makes libpq expand it into
  // its separate settings. Both arrays must end in a null pointer.
  const char* const keywords[] = {"dbname", nullptr};
  const char* const values[] = {config.ConnInfo().c_str(), nullptr};
  switch (PQpingParams(keywords, values, 1)) {
    case PQPING_NO_RESPONSE:
      return true;
    case PQPING_NO_ATTEMPT:
      *why = "o texto de conexão do banco de dados não serve para saber se ele está parado";
      return false;
    // Covers a server that accepts connections and one that rejects them, for example while
    // starting up.
    default:
      *why = "o banco de dados está em execução";
      return false;
  }
}

void Database_ArchiveDataFolder() {
  std::string why;
  if (!Database_IsStopped(&why)) {
    LOGW("Database_ArchiveDataFolder: recusado: %s; a pasta de dados só é arquivada com o banco "
         "parado",
         why.c_str());
    return;
  }
  RTCTime today{};
  RTCGetTime(&today);
  const std::string archive = archiveOf(today);
  // The marker says the day's archive is complete.
  const std::string marker = archive + ".ZAV";
  if (!ZAVT::sFile::Exists(marker)) {
    // Clears volumes .001 to .099 left by a run that never reached its marker, since 7-Zip cannot
    // update an existing multi-volume archive.
    for (int volume = 1; volume <= kLastVolume; ++volume) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%03d", volume);
      std::remove((archive + suffix).c_str());
    }
    const int status = HAL_OS_System({kArchiver, "a", "-t7z", "-m0=lzma2", "-mx9", "-m0d=2m",
                                      "-v2g", "-mmt", archive, kDataFolder});
    if (status != 0) {
      LOGW("Database_ArchiveDataFolder: o arquivador terminou com %d; a pasta de dados não foi "
           "arquivada",
           status);
      HAL_TaskDelayMs(vantor::cadence::kArchiveFailedPauseMs);
      return;
    }
    // Written only after the archiver returned 0. If it cannot be created, the next call that day
    // packs again.
    if (std::FILE* f = std::fopen(marker.c_str(), "wb")) {
      char text[32];
      const int n = std::snprintf(text, sizeof text, "CRIADO OK: %02d-%02d-%04d", today.day,
                                  today.month, today.year);
      std::fwrite(text, 1, static_cast<size_t>(n), f);
      std::fclose(f);
    }
    LOGI("Database_ArchiveDataFolder: pasta de dados arquivada em %s", archive.c_str());
  }
  HAL_TaskDelayMs(vantor::cadence::kArchiveLockCheckPauseMs);
  // No server answered the ping, so a lock file still here is taken as stale. It must go before
  // the reset, because pg_resetxlog refuses to run while it exists.
  if (ZAVT::sFile::Exists(kLockFile)) {
    std::remove(kLockFile);
    HAL_TaskDelayMs(vantor::cadence::kArchiveLogResetPauseMs);
    HAL_OS_System({kLogReset, "-f", kDataFolder});
    HAL_TaskDelayMs(vantor::cadence::kArchiveLogResetPauseMs);
  }
  HAL_TaskDelayMs(vantor::cadence::kArchiveServiceStartPauseMs);
  HAL_OS_System({"sc.exe", "start", "ZAVTPgBd"});
}
