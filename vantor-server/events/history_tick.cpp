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
#include "vantor-server/server/periodic_jobs.h"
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

// Lines of the download under its own name, whichever of its steps writes
// them.
#define DOWNLOAD_LOG(level, ...) ::vantor::log::write(level, kDownloadFunc, __LINE__, __VA_ARGS__)

// One pass of the download: the hub's list of files, then each file it
// names, downloaded, deleted on the hub and paced.
class HubFileDownload {
 public:
  HubFileDownload(cVantorServer& server, HistoryDownloadState& state)
      : s_(server),
        state_(state),
        http_(state.http()),
        limits_(CurrentHistoryLimits()),
        hubAddress_(server.config->HubAddress()),
        folder_(server.Path_Uploaded()) {
    watch_.Start();
  }
  ~HubFileDownload() { state_.EndPass(); }
  HubFileDownload(const HubFileDownload&) = delete;
  HubFileDownload& operator=(const HubFileDownload&) = delete;

  void run() {
    s_.hist.WriteRecord(kStatusWaiting, kDownloadFunc, kLineDownload,
                        "Buscando arquivos no cKORDEX");
    DOWNLOAD_LOG(vantor::log::Level::debug, "(%d) Buscando arquivos de log no KORDEX", s_.clientId);
    http_.SetMaxBodyBytes(limits_.downloadMaxBytes);
    if (!readList()) return;
    forgetFilesGone();
    for (const std::string& name : list_.names) take(name);
    tellPass();
  }

 private:
  // The list, or the outage of the file service told once.
  bool readList() {
    const std::string fault = fetchFileList(http_, hubAddress_, limits_.downloadMaxBytes, &list_);
    if (!fault.empty()) {
      s_.outages.Failed(kFileListRoad,
                        "(" + std::to_string(s_.clientId) + ") Erro listando arquivos do kordex (" +
                            vantor::log::Excerpt(fault) + ")",
                        vantor::log::Level::error, kDownloadFunc, __LINE__);
      return false;
    }
    s_.outages.Worked(kFileListRoad, "lista de arquivos do kordex respondida de novo",
                      kDownloadFunc, __LINE__);
    if (list_.elements > list_.names.size())
      DOWNLOAD_LOG(vantor::log::Level::debug,
                   "(%d) %zu arquivos listados; os primeiros %zu nesta passagem", s_.clientId,
                   list_.elements, list_.names.size());
    return true;
  }

  // A file that failed waits on the hub (RetryBackoff) until it is due
  // again; one the hub no longer lists is forgotten. A list cut at the
  // files a pass takes does not say which of the others are gone.
  void forgetFilesGone() {
    if (list_.elements > list_.names.size()) return;
    const std::set<std::string> listed(list_.names.begin(), list_.names.end());
    state_.retries().ForgetMissing(
        "", [&](const std::string& name) { return listed.count(name) != 0; });
  }

  // One listed file: refused by its name, left to wait, or downloaded and
  // then deleted on the hub.
  void take(const std::string& name) {
    // A name from the hub reaches the log cut to a bound.
    const std::string shown = vantor::log::Excerpt(name);
    const std::string fileError = "(" + std::to_string(s_.clientId) + ") Erro arquivo: " + shown;
    if (!isPlainFileName(name)) {
      failure(fileFailure(name), vantor::log::Level::warning, fileError + " (nome recusado)");
      ++errors_;
      return;
    }
    if (!state_.retries().Due(name)) {
      ++waiting_;
      return;
    }
    const std::string url = ZAVT::hubwire::FileUrl(hubAddress_, name);
    if (!save(name, url, shown, fileError)) return;
    if (state_.retries().Succeeded(name))
      DOWNLOAD_LOG(vantor::log::Level::info, "(%d) arquivo %s baixado depois de recusado",
                   s_.clientId, shown.c_str());
    deleteOnHub(name, url, shown);
    ++downloads_;
    pace();
  }

  // The download into the uploaded folder; false (the file waits on the
  // hub) when it was not saved.
  bool save(const std::string& name, const std::string& url, const std::string& shown,
            const std::string& fileError) {
    std::string error;
    switch (downloadFile(http_, url, folder_ + "/" + name, &error)) {
      case Download::saved: return true;
      case Download::tooLarge:
        failedDownload(name, vantor::log::Level::warning, fileError,
                       "maior que " + std::to_string(limits_.downloadMaxBytes) + " bytes");
        return false;
      case Download::notWritten:
        failedDownload(name, vantor::log::Level::error,
                       "(" + std::to_string(s_.clientId) + ") Erro salvando arquivo: " + shown,
                       error);
        return false;
      case Download::notEnvelope:
        failedDownload(name, vantor::log::Level::warning, fileError, error);
        return false;
    }
    return false;
  }

  // A file the hub keeps is listed again and downloaded once more (the
  // import stores nothing twice); a refusal that repeats is told once.
  void deleteOnHub(const std::string& name, const std::string& url, const std::string& shown) {
    const ZAVT::HttpResponse deleted = http_.Delete(url);
    if (deleted.succeeded()) return;
    const std::string why = deleted.answered() ? "HTTP " + std::to_string(deleted.status)
                                               : "sem resposta: " + deleted.error;
    failure(deleteFailure(name), vantor::log::Level::warning,
            "(" + std::to_string(s_.clientId) + ") O hub não apagou o arquivo " + shown + " (" +
                why + "); será baixado de novo");
  }

  void pace() {
    if (++sinceLongPause_ > kFilesBeforeLongPause) {
      sinceLongPause_ = 0;
      ZAVT::sThread::Sleep(vantor::cadence::kHistoryLongPauseMs);
    }
    ZAVT::sThread::Sleep(vantor::cadence::kHistoryFilePauseMs);
  }

  // Logs a failure at `level` when it is new, at debug while it repeats.
  void failure(const std::string& key, vantor::log::Level level, const std::string& text) {
    const bool isNew = state_.NewFailure(key);
    newFailures_ = newFailures_ || isNew;
    DOWNLOAD_LOG(isNew ? level : vantor::log::Level::debug, "%s", text.c_str());
  }

  // Logs a failed download at `level` when it is new, at debug while it
  // repeats, with the wait before the file is asked for again.
  void failedDownload(const std::string& name, vantor::log::Level level, const std::string& text,
                      const std::string& reason) {
    const RetryBackoff::Failure f = state_.retries().Failed(name, reason);
    newFailures_ = newFailures_ || f.isNew;
    DOWNLOAD_LOG(f.isNew ? level : vantor::log::Level::debug,
                 "%s (%s: fica no hub, nova tentativa em %lld s)", text.c_str(), reason.c_str(),
                 static_cast<long long>(f.waitMs / 1000));
    ++errors_;
  }

  // Names whose wait is not over are told in one line a pass (each try of
  // one has its own line). A pass that brought nothing and met no new
  // failure is routine.
  void tellPass() {
    if (waiting_ > 0)
      DOWNLOAD_LOG(vantor::log::Level::debug, "(%d) %d arquivos aguardando nova tentativa no hub",
                   s_.clientId, waiting_);
    DOWNLOAD_LOG(
        downloads_ > 0 || newFailures_ ? vantor::log::Level::info : vantor::log::Level::debug,
        "(%d) Buscando arquivos de log no KORDEX. Downloads: %d Erros: %d demorou: "
        "%d ms",
        s_.clientId, downloads_, errors_, static_cast<int>(watch_.Stop()));
  }

  cVantorServer& s_;
  HistoryDownloadState& state_;
  ZAVT::HttpClient& http_;
  const HistoryLimits limits_;
  const std::string hubAddress_;
  const u_string folder_;  // the uploaded folder
  ZAVT::StopWatch watch_;
  HubFileList list_;
  int downloads_ = 0;
  int errors_ = 0;
  int waiting_ = 0;
  int sinceLongPause_ = 0;
  bool newFailures_ = false;
};

#undef DOWNLOAD_LOG

}  // namespace

int cVantorServer::SincBdHistorico() {
  if (startupSteps.pendingOneTimeTasks.load() != 0 || running.resync.load() == 1) return 0;
  LOGD("clienteid: %d", clientId);
  using vantor::schedule::Job;
  using vantor::schedule::Pace;
  using vantor::schedule::RunsAs;
  using vantor::schedule::Thread;
  static_assert(RunsAs(Job::kHistoryDownload, Thread::kEventWorker, Pace::kEveryPass,
                       "SincHistorico_Process_Master_UploadedData_Download_From_CKordex"));
  SincHistorico_Process_Master_UploadedData_Download_From_CKordex();
  // The import runs after every download, also a failed one: envelopes of
  // earlier passes may still wait in the folders.
  static_assert(RunsAs(Job::kHistoryImport, Thread::kEventWorker, Pace::kEveryPass,
                       "SincHistorico_Process_Master_UploadedData"));
  SincHistorico_Process_Master_UploadedData();
  return 0;
}

void cVantorServer::SincHistorico_Process_Master_UploadedData_Download_From_CKordex() {
  if (!eventRoad.historyDownload)
    eventRoad.historyDownload = std::make_unique<HistoryDownloadState>(clientId);
  HubFileDownload(*this, *eventRoad.historyDownload).run();
}
