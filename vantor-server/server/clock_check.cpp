// The clock check of the server start: the local clock against network time
// or the cloud time service, on machines in the -03 zone.
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/clock_check.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/debug_printer.h"
#include "platform/program_runner.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/http_client.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kNoSourceText = "ERRO: Não consegui conferir a data/hora com os servidores";
constexpr const char* kClockOffText = "ERRO: Verifique o relógio do sistema";

// The date program is local and quick; a hung one must not hold the start.
constexpr int64_t kClockSetTimeoutMs = 30000;

void askTimeService(ZAVT::sDateTime& dt) {
  auto& settings = vantor::Settings::instance();
  const std::string host = settings.get("time_service_host");
  if (host.empty()) return;
  ZAVT::HttpClient http;
  http.UseMbedTls();
  http.SetCaFile(settings.get("time_service_ca_file"));
  nlohmann::json reply;
  if (!http.DoGet("https://" + host + kTimeServicePath, reply)) return;
  if (!reply.is_object() || !reply.contains("dt") || reply["dt"].is_null()) return;
  if (reply["dt"].is_string()) dt.Set_FromString(reply["dt"].get<std::string>().c_str());
}

bool within(int32_t diff, int32_t tolerance) { return diff >= -tolerance && diff <= tolerance; }

}  // namespace

int32_t GetDateTimeFromServer(ZAVT::sDateTime& dt) {
  dt.NTP_GetDateTime();
  if (dt.isValid()) return 0;
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "GetDateTimeFromServer", 1420);
  DEBUG_Printf("NTP Falha ao ler data/hora");

  askTimeService(dt);
  if (!dt.isValid()) {
    DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "GetDateTimeFromServer", 1427);
    DEBUG_Printf("NORVO SERVER Falha ao ler data/hora");
    return 1;
  }
  return 0;
}

std::vector<std::string> ClockSetCommand(const ZAVT::sDateTime& dt) {
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", dt.year(), dt.month(),
                dt.day(), dt.hour(), dt.minute(), dt.second());
  return {"date", "-s", when};
}

namespace {

// The clock errors go to every channel: the whole record into `sinc`, the
// text and the link state into `kordex`, the text and "ret" 3 elsewhere.
void writeClockError(cVantorServer& server, int line, const char* desc) {
  server.sinc.WriteRecord(kStatusWaiting, "CheckDateTime", line, desc);
  server.WriteKordexLinkState(desc);
  for (StatusChannel* channel : {&server.startup, &server.hist, &server.info, &server.evtonline}) {
    channel->Edit([&](StatusChannel::Map& m) {
      m["desc"] = desc;
      m["ret"] = static_cast<int>(kStatusWaiting);
    });
  }
}

void logComparison(const ZAVT::sDateTime& dt, int32_t diff) {
  LOGI("Relogio: ntp date: %s machine date: %s dif: %d", dt.GetDateTimeString().c_str(),
       ZAVT::DateTime_Now().GetDateString().c_str(), diff);
}

void setClock(const ZAVT::sDateTime& dt) {
  vantor::platform::Command cmd;
  cmd.argv = ClockSetCommand(dt);
  cmd.timeoutMs = kClockSetTimeoutMs;
  const vantor::platform::CommandResult r = vantor::platform::runCommand(cmd);
  // A refused setting shows in the next comparison; the log says why.
  if (r.status() != 0)
    LOGW("date -s \"%s\" failed (status %d) %s", cmd.argv[2].c_str(), r.status(), r.error.c_str());
}

}  // namespace

void cVantorServer::CheckDateTime() {
  LOGI("Verificando data/hora relogio do sistema");
  const time_t now = vantor::timeseam::wallClockSeconds();
  struct tm local {};
  localtime_r(&now, &local);
  const char* zone = local.tm_zone != nullptr ? local.tm_zone : "";
  LOGI("Offset to GMT is %lds.", static_cast<long>(local.tm_gmtoff));
  LOGI("The time zone is '%s'.", zone);
  if (std::strcmp(zone, "-03") != 0) {
    LOGW("GMT diferente -03 ignorando teste de relogio");
    return;
  }

  const bool maySetClock = config->SetClockAllowed();
  // No difference exists before the first comparison; a first attempt in
  // which no source answers is repeated like every later one.
  int32_t lastDiff = INT32_MAX;
  do {
    ZAVT::sDateTime dt;
    if (GetDateTimeFromServer(dt) == 1) {
      LOGI("Verificando data/hora relogio do sistema: Nao foi possivel conferir com servidor em "
           "nuvem");
      if (!maySetClock) return;
      writeClockError(*this, 1460, kNoSourceText);
      ZAVT::sThread::Sleep(vantor::cadence::kClockSourceRetryMs);
      continue;
    }

    lastDiff = dt.DiffInSeconds_FromNow();
    logComparison(dt, lastDiff);
    if (within(lastDiff, kClockTolerance)) return;

    LOGI("Verificando data/hora relogio do sistema: diferenca maior que 15 segundos. não pode "
         "continuar");
    writeClockError(*this, 1502, kClockOffText);

    if (maySetClock) {
      LOGI("TENTANDO SETAR A DATA");
      if (dt.isValid()) {
        LOGI("SETANDO A DATA");
        setClock(dt);
        lastDiff = dt.DiffInSeconds_FromNow();
        logComparison(dt, lastDiff);
        if (within(lastDiff, kClockToleranceAfterSet)) {
          LOGI("RELOGIO OK");
          return;
        }
      }
    }
    ZAVT::sThread::Sleep(vantor::cadence::kClockRecheckMs);
  } while (lastDiff != 0);
}
