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
#include <string>

#include <nlohmann/json.hpp>

#include "vantor-server/history_download.h"
#include "vantor-server/vantor_server.h"
#include "zavt/hub_wire_format.h"
#include "zavt/json_member.h"
#include "zavt/log.h"
#include "zavt/s_file.h"
#include "zavt/settings.h"
#include "zavt/stop_watch.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

using nlohmann::json;
using ZAVT::JsonMember;

constexpr const char* kDownloadFunc =
    "SincHistorico_Process_Master_UploadedData_Download_From_CKordex";
// Fixed identifier of the "hist" record written here.
constexpr int kLineDownload = 2140;

// Pacing of the downloads: a short pause after every saved file, and a
// longer one after each run of more than 50 of them, so a hub with a backlog
// of files is not asked for them back to back.
constexpr int kFilePauseMs = 5;
constexpr int kFilesBeforeLongPause = 50;
constexpr int kLongPauseMs = 50;

// Keys under which failures are remembered from one pass to the next.
const std::string kListFailure = "list";
std::string fileFailure(const std::string& name) { return "file:" + name; }

// A file name from the hub is used only as a plain name inside the
// uploaded folder: nothing that names the folder itself, its parent, or a
// path elsewhere (a NUL would cut the path short: another name).
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Why a list reply is not one: the first of the checks that fails.
const char* listReplyFault(const json& reply) {
  const json* ret = JsonMember(reply, "ret");
  if (ret == nullptr || !ret->is_number()) return "sem \"ret\" numérico";
  const json* count = JsonMember(reply, "count");
  if (count == nullptr || !count->is_number()) return "sem \"count\" numérico";
  const json* data = JsonMember(reply, "data");
  if (data == nullptr || !data->is_array()) return "sem a lista \"data\"";
  return nullptr;
}

}  // namespace

HistoryDownloadState::HistoryDownloadState(int clientId) {
  http_.UseMbedTls();
  http_.SetCaFile(vantor::Settings::instance().get("hub_ca_file"));
  http_.PutHeader(ZAVT::hubwire::kClientIdKey, clientId);
}

bool HistoryDownloadState::NewFailure(const std::string& key) {
  thisPass_.insert(key);
  return lastPass_.count(key) == 0;
}

bool HistoryDownloadState::Recovered(const std::string& key) const {
  return lastPass_.count(key) != 0 && thisPass_.count(key) == 0;
}

void HistoryDownloadState::EndPass() {
  lastPass_.swap(thisPass_);
  thisPass_.clear();
}

int cVantorServer::SincBdHistorico() {
  if (pendingOneTimeTasks.load() != 0 || resyncRunning.load() == 1) return 0;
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
  if (!historyDownload) historyDownload = std::make_unique<HistoryDownloadState>(clientId);
  HistoryDownloadState& state = *historyDownload;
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

  const std::string hubAddress = config->HubAddress();
  json list;
  const std::string listUrl = ZAVT::hubwire::FileListUrl(hubAddress);
  const bool answered = !listUrl.empty() && http.DoGet(listUrl, list);
  if (const char* fault = listReplyFault(list)) {
    const std::string reason = listUrl.empty() ? "endereço do hub inválido: " + hubAddress
                               : answered      ? fault
                                               : "o hub não respondeu com JSON";
    failure(kListFailure, vantor::log::Level::error,
            "(" + std::to_string(clientId) + ") Erro listando arquivos do kordex (" + reason + ")");
    return;
  }
  if (state.Recovered(kListFailure))
    LOGI("(%d) lista de arquivos do kordex respondida de novo", clientId);

  const u_string folder = Path_Uploaded();
  int sinceLongPause = 0;
  for (const json& element : list["data"]) {
    const json* fname = JsonMember(element, "fname");
    const std::string name = fname != nullptr && fname->is_string() ? fname->get<std::string>() : "";
    const std::string fileError = "(" + std::to_string(clientId) + ") Erro arquivo: " + name;
    if (!isPlainFileName(name)) {
      failure(fileFailure(name), vantor::log::Level::warning, fileError + " (nome recusado)");
      ++errors;
      continue;
    }
    const std::string url = ZAVT::hubwire::FileUrl(hubAddress, name);
    json envelope;
    http.DoGet(url, envelope);
    const json* dtsend = JsonMember(envelope, "dtsend");
    if (dtsend == nullptr || !dtsend->is_string()) {
      failure(fileFailure(name), vantor::log::Level::warning, fileError);
      ++errors;
      continue;
    }
    const u_string path = folder + "/" + name;
    if (!ZAVT::sFile::Write(path.c_str(), envelope, false)) {
      failure(fileFailure(name), vantor::log::Level::error,
              "(" + std::to_string(clientId) + ") Erro salvando arquivo: " + name);
      ++errors;
      continue;
    }
    // Its outcome is not needed: a file the hub kept is listed again and
    // downloaded once more.
    http.DoDelete(url);
    ++downloads;

    if (++sinceLongPause > kFilesBeforeLongPause) {
      sinceLongPause = 0;
      ZAVT::sThread::Sleep(kLongPauseMs);
    }
    ZAVT::sThread::Sleep(kFilePauseMs);
  }

  // A pass that brought nothing and met no new failure is routine.
  vantor::log::write(downloads > 0 || newFailures ? vantor::log::Level::info
                                                  : vantor::log::Level::debug,
                     __func__, __LINE__,
                     "(%d) Buscando arquivos de log no KORDEX. Downloads: %d Erros: %d demorou: "
                     "%d ms",
                     clientId, downloads, errors, static_cast<int>(watch.Stop()));
}
