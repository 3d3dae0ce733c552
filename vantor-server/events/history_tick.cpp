// The history tick: on every pass of the history worker it asks the hub's
// file service for the history files that master hubs uploaded, downloads
// each into the client's uploaded folder, deletes it on the hub once it is
// safely written, and then runs the import of the uploaded folders, which
// stores their events.
//
// A file is deleted on the hub only after it has been written, so nothing is
// lost between the two: a failure before the write leaves it on the hub for
// the next pass, and so does a refused delete (the next pass downloads it
// again and the import's duplicate checks store nothing twice).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "vantor-server/events/history_limits.h"
#include "vantor-server/events/history_replies.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/history_download.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/hub_wire_format.h"
#include "zavt/log.h"
#include "zavt/stop_watch.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kDownloadFunc =
    "SincHistorico_Process_Master_UploadedData_Download_From_CKordex";
// Fixed identifier of the "hist" record written here.
constexpr int kLineDownload = 2140;

// Pacing of the downloads (vantor::cadence): the longer pause comes after
// each run of more than this many files.
constexpr int kFilesBeforeLongPause = 50;

// Keys under which failures are remembered from one pass to the next.
// The hub's file service, as a road of the server's outage report: its list
// fails on every pass while the service does not answer.
constexpr const char* kFileListRoad = "kordex: lista de arquivos";
std::string fileFailure(const std::string& name) { return "file:" + name; }
std::string deleteFailure(const std::string& name) { return "delete:" + name; }

// The longest name a file system takes is 255 bytes; the download writes
// into the name with ".part" after it first.
constexpr size_t kMaxFileNameBytes = 250;

// A file name from the hub is used only as a plain name inside the
// uploaded folder: nothing that names the folder itself, its parent, or a
// path elsewhere, no control character (a NUL would cut the path short, a
// line feed would end a log line) and nothing longer than a file system
// takes.
bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxFileNameBytes)
    return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Asks the hub for its list of files: "" with `list` filled, or why there
// is none.
std::string fetchFileList(ZAVT::HttpClient& http, const std::string& hubAddress, uint64_t bound,
                          HubFileList* list) {
  const std::string url = ZAVT::hubwire::FileListUrl(hubAddress);
  if (url.empty()) return "endereço do hub inválido: " + hubAddress;
  const ZAVT::HttpResponse reply = http.Get(url);
  if (reply.tooLarge) return "lista maior que " + std::to_string(bound) + " bytes";
  if (!reply.answered()) return "o hub não respondeu: " + reply.error;
  if (!reply.succeeded()) return "o hub respondeu HTTP " + std::to_string(reply.status);
  return ReadHubFileList(reply.body, list);
}

// What became of one file's download.
enum class Download { saved, tooLarge, notWritten, notEnvelope };

// Downloads `url` into `path`: the bytes as the hub sends them go into
// "<path>.part", which takes the name only once they are whole and an
// envelope. `error` gets the reason of a file that was not saved.
Download downloadFile(ZAVT::HttpClient& http, const std::string& url, const std::string& path,
                      std::string* error) {
  const std::string part = path + ".part";
  const ZAVT::HttpResponse got = http.GetToFile(url, part);
  *error = got.error;
  if (got.tooLarge) return Download::tooLarge;
  if (got.fileFailed) return Download::notWritten;
  if (!got.succeeded() || !EnvelopeFileHasDtsend(part)) {
    ::unlink(part.c_str());
    *error = !got.answered()   ? "sem resposta: " + vantor::log::Excerpt(got.error)
             : got.succeeded() ? std::string("não é um envelope")
                               : "HTTP " + std::to_string(got.status);
    return Download::notEnvelope;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    *error = std::string("cannot rename ") + part + ": " + std::strerror(errno);
    ::unlink(part.c_str());
    return Download::notWritten;
  }
  return Download::saved;
}

}  // namespace

int cVantorServer::SincBdHistorico() {
  if (startupSteps.pendingOneTimeTasks.load() != 0 || running.resync.load() == 1) return 0;
  LOGD("clienteid: %d", clientId);
  SincHistorico_Process_Master_UploadedData_Download_From_CKordex();
  // The import runs after every download, also a failed one: envelopes of
  // earlier passes may still wait in the folders.
  SincHistorico_Process_Master_UploadedData();
  return 0;
}

void cVantorServer::SincHistorico_Process_Master_UploadedData_Download_From_CKordex() {
  ZAVT::StopWatch watch;
  watch.Start();
  int downloads = 0;
  int errors = 0;
  bool newFailures = false;
  if (!eventRoad.historyDownload)
    eventRoad.historyDownload = std::make_unique<HistoryDownloadState>(clientId);
  HistoryDownloadState& state = *eventRoad.historyDownload;
  ZAVT::HttpClient& http = state.http();
  // Logs a failure at `level` when it is new, at debug while it repeats.
  const char* func = __func__;
  auto failure = [&](const std::string& key, vantor::log::Level level, const std::string& text) {
    const bool isNew = state.NewFailure(key);
    newFailures = newFailures || isNew;
    vantor::log::write(isNew ? level : vantor::log::Level::debug, func, __LINE__, "%s",
                       text.c_str());
  };
  struct PassEnd {
    HistoryDownloadState& state;
    ~PassEnd() { state.EndPass(); }
  } passEnd{state};

  hist.WriteRecord(kStatusWaiting, kDownloadFunc, kLineDownload, "Buscando arquivos no cKORDEX");
  LOGD("(%d) Buscando arquivos de log no KORDEX", clientId);

  const HistoryLimits limits = CurrentHistoryLimits();
  http.SetMaxBodyBytes(limits.downloadMaxBytes);
  const std::string hubAddress = config->HubAddress();
  HubFileList list;
  const std::string fault = fetchFileList(http, hubAddress, limits.downloadMaxBytes, &list);
  if (!fault.empty()) {
    outages.Failed(kFileListRoad,
                   "(" + std::to_string(clientId) + ") Erro listando arquivos do kordex (" +
                       vantor::log::Excerpt(fault) + ")",
                   vantor::log::Level::error, func, __LINE__);
    return;
  }
  outages.Worked(kFileListRoad, "lista de arquivos do kordex respondida de novo", func, __LINE__);
  if (list.elements > list.names.size())
    LOGD("(%d) %zu arquivos listados; os primeiros %zu nesta passagem", clientId, list.elements,
         list.names.size());

  // A file that failed waits on the hub (RetryBackoff) until it is due
  // again; one the hub no longer lists is forgotten. A list cut at the
  // files a pass takes does not say which of the others are gone.
  if (list.elements <= list.names.size()) {
    const std::set<std::string> listed(list.names.begin(), list.names.end());
    state.retries().ForgetMissing("", [&](const std::string& name) { return listed.count(name) != 0; });
  }
  // Logs a failed download at `level` when it is new, at debug while it
  // repeats, with the wait before the file is asked for again.
  const auto failedDownload = [&](const std::string& name, vantor::log::Level level,
                                  const std::string& text, const std::string& reason) {
    const RetryBackoff::Failure f = state.retries().Failed(name, reason);
    newFailures = newFailures || f.isNew;
    vantor::log::write(f.isNew ? level : vantor::log::Level::debug, func, __LINE__,
                       "%s (%s: fica no hub, nova tentativa em %lld s)", text.c_str(),
                       reason.c_str(), static_cast<long long>(f.waitMs / 1000));
    ++errors;
  };

  const u_string folder = Path_Uploaded();
  int sinceLongPause = 0;
  // Names whose wait is not over: counted, told in one line a pass (each
  // try of one has its own line).
  int waiting = 0;
  for (const std::string& name : list.names) {
    // A name from the hub reaches the log cut to a bound.
    const std::string shown = vantor::log::Excerpt(name);
    const std::string fileError = "(" + std::to_string(clientId) + ") Erro arquivo: " + shown;
    if (!isPlainFileName(name)) {
      failure(fileFailure(name), vantor::log::Level::warning, fileError + " (nome recusado)");
      ++errors;
      continue;
    }
    if (!state.retries().Due(name)) {
      ++waiting;
      continue;
    }
    const std::string url = ZAVT::hubwire::FileUrl(hubAddress, name);
    std::string error;
    switch (downloadFile(http, url, folder + "/" + name, &error)) {
      case Download::saved:
        break;
      case Download::tooLarge:
        failedDownload(name, vantor::log::Level::warning, fileError,
                       "maior que " + std::to_string(limits.downloadMaxBytes) + " bytes");
        continue;
      case Download::notWritten:
        failedDownload(name, vantor::log::Level::error,
                       "(" + std::to_string(clientId) + ") Erro salvando arquivo: " + shown,
                       error);
        continue;
      case Download::notEnvelope:
        failedDownload(name, vantor::log::Level::warning, fileError, error);
        continue;
    }
    if (state.retries().Succeeded(name))
      LOGI("(%d) arquivo %s baixado depois de recusado", clientId, shown.c_str());
    // A file the hub keeps is listed again and downloaded once more (the
    // import stores nothing twice); a refusal that repeats is told once.
    const ZAVT::HttpResponse deleted = http.Delete(url);
    if (!deleted.succeeded()) {
      const std::string why = deleted.answered() ? "HTTP " + std::to_string(deleted.status)
                                                 : "sem resposta: " + deleted.error;
      failure(deleteFailure(name), vantor::log::Level::warning,
              "(" + std::to_string(clientId) + ") O hub não apagou o arquivo " + shown + " (" +
                  why + "); será baixado de novo");
    }
    ++downloads;

    if (++sinceLongPause > kFilesBeforeLongPause) {
      sinceLongPause = 0;
      ZAVT::sThread::Sleep(vantor::cadence::kHistoryLongPauseMs);
    }
    ZAVT::sThread::Sleep(vantor::cadence::kHistoryFilePauseMs);
  }

  if (waiting > 0)
    LOGD("(%d) %d arquivos aguardando nova tentativa no hub", clientId, waiting);
  // A pass that brought nothing and met no new failure is routine.
  vantor::log::write(downloads > 0 || newFailures ? vantor::log::Level::info
                                                  : vantor::log::Level::debug,
                     __func__, __LINE__,
                     "(%d) Buscando arquivos de log no KORDEX. Downloads: %d Erros: %d demorou: "
                     "%d ms",
                     clientId, downloads, errors, static_cast<int>(watch.Stop()));
}
