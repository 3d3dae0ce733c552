// Import of the uploaded history envelopes: the events that master hubs
// upload reach the uploaded folders as envelopes (JSON files holding event
// files in base64, optionally zlib-compressed); each pass decodes every
// element into a temporary file, stores its CSV lines or JSON events, and
// moves the envelope to the processed folder.
//
// Where an envelope goes:
// - processed folder: every element was read; elements whose content can
//   never be read (not base64, not zlib data or inflating past the bound, an
//   unsupported type, an invalid events file) and events that cannot be
//   stored (past the bounds of one event, refused by the database) are
//   logged and left out, since they would fail on every pass.
// - rejected folder ("rejected" beside the processed one): the envelope
//   itself can never be imported here (not JSON, nested too deep, no
//   numeric "clienteId", another client's in the client's own folder, no
//   "files"). Logged once with the reason; read again on every pass it
//   would only fill the log and, 10,000 of them, hold back every later one.
// - it stays: storing it met a database failure, or this machine failed it
//   (a temporary file that could not be written, a full temporary folder).
//   Moving it then would lose its events; events stored before the failure
//   are found by the duplicate checks when it is read again. A database
//   that went away is tried again on every pass, as it comes back by itself,
//   and its outage is told once when it starts and once when it ends
//   (event_road_report.h); any other failure waits before the next try,
//   longer each time it repeats (retry_backoff.h), and is told when it
//   starts and when it ends. An envelope of another client in the shared older folders stays
//   for that client's server, waiting the same way.
// Envelopes that wait are not listed: they never hold back the others.
//
// The pass runs on one connection, the history worker's kept one, and opens
// nothing while the folders hold no envelope.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/cBD.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/events/event_write_ahead.h"
#include "vantor-server/events/history_limits.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/event_road_report.h"
#include "vantor-server/server/retry_backoff.h"
#include "vantor-server/server/start_pacer.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/json_bounds.h"
#include "zavt/json_file_stream.h"
#include "zavt/json_member.h"
#include "zavt/log.h"
#include "zavt/private_temp_folder.h"
#include "zavt/s_file.h"
#include "zavt/system.h"
#include "zavt/zavt_vantor.h"
#include "zavt/zlib_file.h"

namespace {

using nlohmann::json;
using ZAVT::JsonMember;

constexpr const char* kPassName = "SincHistorico_Process_Master_UploadedData";
constexpr const char* kFolderFunc = "SincHistorico_Process_Master_UploadedData_01";
constexpr const char* kCsvFunc = "SincHistorico_Process_Master_UploadedData_Process_CSV";
// Fixed identifiers of the "hist" records written here.
constexpr int kLineNoDatabase = 2207;
constexpr int kLineFolder = 2211;
constexpr int kLineEnvelope = 2219;
constexpr int kLineEnvelopeRejected = 2223;
constexpr int kLineEnvelopeWaits = 2225;
constexpr int kLineDatabaseGone = 2227;
constexpr int kLineCsvLine = 2290;

// The lasting failure of a database that does not answer the import: the
// road's name in the log.
const std::string kDatabaseOutage = "importação de eventos";
constexpr const char* kDatabaseBack = "banco de dados respondeu de novo: importação retomada";

constexpr int kMaxEnvelopesPerFolder = 10000;
// Lines saved one after another while a new event's writes are held (the
// import keeps the event save lock over them): another saver waits at most
// this many lines' time.
constexpr int kLinesSavedUnderOneLock = 32;
// An events file just written that cannot be opened or read back.
constexpr int kEventsFileUnreadable = 22;
// Values an envelope may hold (a few for each of its files, the files'
// contents apart), and one event of a JSON events file (a few dozen):
// far beyond what a hub writes, far below what would fill the memory. A
// document is read without being held whole, so millions of tiny values
// ("[{},{},…]") are refused, or read one event at a time, as they come.
constexpr uint64_t kMaxEnvelopeValues = 100000;
constexpr uint64_t kMaxEventValues = 10000;
// Lines of routine at debug level one events file may write (those of its
// first hundred events or so): a file of a million lines would otherwise
// write millions and roll the whole log window, erasing what came before.
constexpr uint64_t kDebugLinesPerFile = 1000;
// The members of a JSON events file the import reads.
const std::vector<std::string> kEventsFileMembers = {"versao", "tipo", "format", "data"};

// The shared older folders, each with its processed folder.
const char* const kLegacyFolders[][2] = {
    {"vantor-server/uploaded/", "vantor-server/uploadedp/"},
    {"cvesnor/uploaded/", "cvesnor/uploadedp/"},
};
// The processed folders are named so; the rejected ones stand beside them.
constexpr const char* kProcessedName = "/uploadedp/";
constexpr const char* kRejectedName = "/rejected/";

u_string withSlash(u_string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The rejected folder beside a processed folder ("…/uploadedp/9/" gives
// "…/rejected/9/").
u_string rejectedBeside(const u_string& processedFolder) {
  const size_t at = processedFolder.rfind(kProcessedName);
  if (at == std::string::npos) return processedFolder + "rejected/";
  u_string rejected = processedFolder;
  rejected.replace(at, std::string(kProcessedName).size(), kRejectedName);
  return rejected;
}

// The name with ".csv" and ".json" taken out, as the records show it.
u_string shortName(u_string name) {
  name.replace(".csv", "");
  name.replace(".json", "");
  return name;
}

// `value` with every text cut to what a log line shows of it.
json withTextsCut(const json& value) {
  if (value.is_string()) return vantor::log::Excerpt(value.get_ref<const std::string&>());
  if (!value.is_structured()) return value;
  json cut = value.is_array() ? json::array() : json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (value.is_array())
      cut.push_back(withTextsCut(*it));
    else
      cut[it.key()] = withTextsCut(*it);
  }
  return cut;
}

// Enough of an envelope's text to recognise it in a log line; the rest is
// mostly base64, which is cut before the document is written out. The
// document was read with bounds on its nesting and its values, so
// serialising it cannot run out of stack or memory.
std::string envelopeText(const json& doc) {
  return vantor::log::Excerpt(
      withTextsCut(doc).dump(-1, ' ', false, json::error_handler_t::replace));
}

// Why an envelope that could not be read as a document is refused, as the
// log line names it.
std::string unreadEnvelope(ZAVT::JsonFileResult result, const std::string& name,
                           const std::string& why) {
  const char* label = result == ZAVT::JsonFileResult::tooDeep    ? "envelope aninhado demais: "
                      : result == ZAVT::JsonFileResult::tooLarge ? "envelope com valores demais: "
                                                                 : "clienteid invalido: ";
  return label + name + " (" + why + ")";
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// How one envelope's elements ended.
struct EnvelopeOutcome {
  // The envelope stays for a later pass, for this reason.
  bool keep = false;
  std::string reason;
  // ... because the database went away: tried again on the next pass.
  bool databaseGone = false;

  void Keep(const std::string& why) {
    if (!keep) reason = why;
    keep = true;
  }
};

// Where one envelope goes, and what the log says about it.
class EnvelopeFate {
 public:
  EnvelopeFate(int clientId, RetryBackoff& retries, EventRoadReport& report,
               const u_string& folder, const std::string& name)
      : clientId_(clientId), retries_(retries), report_(report), folder_(folder), name_(name),
        path_(folder + name) {}

  const u_string& path() const { return path_; }

  // Moves it into `target`; a move that fails leaves it for a later pass,
  // after a wait.
  void MoveTo(const u_string& target) {
    ZAVT::sDirectory::CreateDirectory(target, true);
    if (ZAVT::sFile::Move(path_, target + name_)) return;
    const RetryBackoff::Failure f = retries_.Failed(path_, "move to " + target);
    vantor::log::write(f.isNew ? vantor::log::Level::warning : vantor::log::Level::debug,
                       __func__, __LINE__,
                       "clienteid: %d %s não pôde ser movido para %s; nova tentativa em %lld s",
                       clientId_, name_.c_str(), target.c_str(),
                       static_cast<long long>(f.waitMs / 1000));
  }
  // It can never be imported here: told once, moved aside.
  void Reject(const u_string& rejectedFolder, const std::string& why) {
    report_.failure(kStatusCommandFailed, kFolderFunc, kLineEnvelopeRejected,
                    why + " RECUSADO, movido para " + rejectedFolder,
                    vantor::log::Level::warning);
    MoveTo(rejectedFolder);
  }
  // It stays, tried again after a wait: told at `level` (with `ret` in the
  // status record) when the failure is new, logged at debug while it
  // repeats.
  void Wait(vantor::log::Level level, int ret, const std::string& why) {
    const RetryBackoff::Failure f = retries_.Failed(path_, why);
    const std::string text = name_ + " fica em " + folder_ + ": " + why +
                             "; nova tentativa em " + std::to_string(f.waitMs / 1000) + " s";
    if (f.isNew) {
      report_.failure(ret, kFolderFunc, kLineEnvelopeWaits, text, level);
    } else {
      LOGD("clienteid: %d %s", clientId_, text.c_str());
    }
  }
  // It stays because the database does not answer: tried again on the next
  // pass, told once for the whole outage.
  void WaitForDatabase(const std::string& why) {
    report_.lasting(kDatabaseOutage, kStatusDatabaseFailure, kFolderFunc, kLineDatabaseGone,
                    "banco de dados indisponível: " + why,
                    name_ + " fica em " + folder_ + " para a próxima passagem", kDatabaseBack);
  }
  // Every element was read: into the processed folder.
  void Imported(const u_string& processedFolder) {
    if (retries_.Succeeded(path_))
      LOGI("clienteid: %d %s importado depois de esperar", clientId_, name_.c_str());
    MoveTo(processedFolder);
  }

 private:
  int clientId_;
  RetryBackoff& retries_;
  EventRoadReport& report_;
  const u_string& folder_;
  const std::string& name_;
  u_string path_;
};

// Decodes one element of an envelope into the temporary folder, inflated
// when its "zlib" says so: the events file to read, or "" when there is
// none (the element is left out and logged, or this machine failed it and
// `outcome` keeps the envelope).
u_string decodeElement(int clientId, const json& file, const std::string& name,
                       const std::string& tempFolder, const HistoryLimits& limits,
                       EnvelopeOutcome& outcome) {
  u_string decoded;
  decoded.printf("%scvesnor_csv_%d_%s.CSV", tempFolder.c_str(), clientId, name.c_str());
  const json* content = JsonMember(file, "content");
  const int written = ZAVT::sFile::WriteBase64ToBinaryFile(
      decoded.c_str(),
      content != nullptr && content->is_string() ? content->get_ref<const std::string&>().c_str()
                                                 : "");
  if (written == ZAVT::sFile::kBase64NotBase64) {
    LOGE("clienteid: %d ERRO decodificando base64: %s", clientId, name.c_str());
    return "";
  }
  if (written != ZAVT::sFile::kBase64Written) {
    outcome.Keep("ERRO gravando " + decoded);
    return "";
  }
  const json* zlib = JsonMember(file, "zlib");
  if (zlib == nullptr || !zlib->is_boolean() || !zlib->get<bool>()) return decoded;

  const u_string inflated = decoded + ".csv";
  // The bound on what a compressed element may grow to keeps a crafted
  // element of any size from filling the temporary folder (memory, by
  // default).
  std::error_code sizeError;
  const uint64_t compressed = std::filesystem::file_size(decoded.c_str(), sizeError);
  const uint64_t bound = sizeError ? limits.inflateMaxBytes : limits.InflateBound(compressed);
  int zlibResult = ZLIB_OK;
  const bool ok = ZAVT::sCompress::zlib_Decompress(decoded, inflated, &zlibResult, bound);
  ZAVT::sFile::Delete(decoded);
  if (ok) return inflated;
  if (zlibResult == ZLIB_ERR_TOO_BIG) {
    LOGE("clienteid: %d ERRO descomprimindo: %s: maior que %llu bytes, elemento recusado",
         clientId, name.c_str(), static_cast<unsigned long long>(bound));
  } else if (zlibResult == ZLIB_ERR_INPUT || zlibResult == ZLIB_ERR_OUTPUT) {
    // Not reading or not writing the files (a full folder) is this
    // machine's failure.
    outcome.Keep("ERRO descomprimindo: " + decoded + " (" + std::to_string(zlibResult) + ")");
  } else {
    LOGE("clienteid: %d ERRO descomprimindo: %s (%d)", clientId, decoded.c_str(), zlibResult);
  }
  return "";
}

// Lines of the folder's import under its own name, whichever of its steps
// writes them.
#define FOLDER_LOG(level, ...) ::vantor::log::write(level, kFolderFunc, __LINE__, __VA_ARGS__)

// The import of one uploaded folder's envelopes that are due, each read,
// checked, its elements stored, and moved where it belongs.
class UploadedFolderImport {
 public:
  UploadedFolderImport(cVantorServer& server, cBD& db, const u_string& folder,
                       const u_string& processedFolder, RetryBackoff& retries,
                       EventRoadReport& report)
      : s_(server),
        db_(db),
        folder_(folder),
        processedFolder_(processedFolder),
        retries_(retries),
        report_(report) {}

  void run() {
    const std::vector<std::string> names = dueEnvelopes();
    FOLDER_LOG(vantor::log::Level::debug, "Pasta: %s Files: %d", folder_.c_str(),
               static_cast<int>(names.size()));
    if (names.empty()) return;
    s_.hist.WriteRecord(kStatusWaiting, kFolderFunc, kLineFolder, "Verificando upload MASTER");
    ownFolder_ = folder_ == withSlash(s_.Path_Uploaded());
    rejectedFolder_ = rejectedBeside(processedFolder_);
    limits_ = CurrentHistoryLimits();
    for (const std::string& name : names) importEnvelope(name);
  }

 private:
  // The envelopes of the folder whose wait is over, at most
  // kMaxEnvelopesPerFolder. Those gone from the folder are forgotten (the
  // client's folder lies inside a shared one: its envelopes are not this
  // folder's).
  std::vector<std::string> dueEnvelopes() {
    const std::vector<std::string> all = ZAVT::sDirectory::GetFiles(folder_, "*.json", -1);
    retries_.ForgetMissing(folder_, [&](const std::string& key) {
      const std::string name = key.substr(folder_.size());
      return name.find('/') != std::string::npos ||
             std::binary_search(all.begin(), all.end(), name);
    });
    std::vector<std::string> names;
    for (const std::string& name : all) {
      if (names.size() >= static_cast<size_t>(kMaxEnvelopesPerFolder)) break;
      if (retries_.Due(folder_ + name)) names.push_back(name);
    }
    return names;
  }

  void importEnvelope(const std::string& name) {
    s_.hist.WriteRecord(kStatusWaiting, kFolderFunc, kLineEnvelope,
                        "Verificando upload MASTER. Arquivo: " + shortName(name));
    FOLDER_LOG(vantor::log::Level::debug, "%s", name.c_str());
    EnvelopeFate fate(s_.clientId, retries_, report_, folder_, name);
    json doc;
    const json* files = readEnvelope(fate, name, doc);
    if (files == nullptr) return;
    EnvelopeOutcome outcome;
    if (!importElements(fate, *files, name, outcome)) return;
    if (!outcome.keep)
      fate.Imported(processedFolder_);
    else if (!outcome.databaseGone)
      fate.Wait(vantor::log::Level::error, kStatusDatabaseFailure, outcome.reason);
    else
      fate.WaitForDatabase(outcome.reason);
  }

  // The envelope read into `doc`: its "files", or null when it waits or is
  // rejected.
  const json* readEnvelope(EnvelopeFate& fate, const std::string& name, json& doc) {
    std::string unread;
    const ZAVT::JsonFileResult read = ZAVT::ReadJsonFile(
        fate.path().c_str(), {ZAVT::kMaxJsonDepth, kMaxEnvelopeValues}, &doc, &unread);
    if (read == ZAVT::JsonFileResult::unreadable) {
      fate.Wait(vantor::log::Level::error, kStatusCommandFailed, "não pôde ser lido: " + unread);
      return nullptr;
    }
    if (read != ZAVT::JsonFileResult::read) {
      fate.Reject(rejectedFolder_, unreadEnvelope(read, name, unread));
      return nullptr;
    }
    if (!isThisClients(fate, name, doc)) return nullptr;
    const json* files = JsonMember(doc, "files");
    if (files == nullptr || files->is_null()) {
      fate.Reject(rejectedFolder_, "files null: " + name + " " + envelopeText(doc));
      return nullptr;
    }
    return files;
  }

  // Whether the envelope's "clienteId" names this client (or none, below
  // 1); else it is rejected, or waits for its client's server.
  bool isThisClients(EnvelopeFate& fate, const std::string& name, const json& doc) {
    const json* id = JsonMember(doc, "clienteId");
    if (id == nullptr || !id->is_number()) {
      fate.Reject(rejectedFolder_, "clienteid invalido: " + name + " " + envelopeText(doc));
      return false;
    }
    const int64_t envelopeClient =
        id->is_number_float() ? static_cast<int64_t>(id->get<double>()) : id->get<int64_t>();
    if (envelopeClient == s_.clientId || envelopeClient < 1) return true;
    const std::string why = "clienteid diferente: Informado: " + std::to_string(envelopeClient) +
                            "  Esta instancia: " + std::to_string(s_.clientId) + " " + name;
    // A shared folder serves every client of the process: it is that
    // client's server's to take.
    if (ownFolder_)
      fate.Reject(rejectedFolder_, why + " " + envelopeText(doc));
    else
      fate.Wait(vantor::log::Level::warning, kStatusWaiting,
                why + " (fica para o servidor daquele cliente)");
    return false;
  }

  // Stores the events of each element of `files` (an envelope whose
  // "files" is no array has none), `outcome` keeping what went wrong.
  // False when the envelope waits before any was read.
  bool importElements(EnvelopeFate& fate, const json& files, const std::string& name,
                      EnvelopeOutcome& outcome) {
    std::string tempFolder, tempError;
    if (files.is_array() && !files.empty() && !ZAVT::PrivateTempFolder(tempFolder, tempError)) {
      fate.Wait(vantor::log::Level::error, kStatusCommandFailed,
                "pasta temporária inutilizável: " + tempError);
      return false;
    }
    if (!files.is_array()) return true;
    for (const json& file : files) importElement(file, name, tempFolder, outcome);
    return true;
  }

  void importElement(const json& file, const std::string& name, const std::string& tempFolder,
                     EnvelopeOutcome& outcome) {
    const json* type = JsonMember(file, "type");
    const std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : "";
    if (kind != "CSV" && kind != "JSON") {
      FOLDER_LOG(vantor::log::Level::warning, "clienteid: %d Tipo nao suportado: \"%s\" em %s",
                 s_.clientId, vantor::log::Excerpt(kind).c_str(), name.c_str());
      return;
    }
    const u_string events = decodeElement(s_.clientId, file, name, tempFolder, limits_, outcome);
    if (events.empty()) return;
    EventFileReport report;
    const int r = storeEvents(kind, events, name, &report);
    if (r == kEventDatabaseFailure) {
      // After the failure, a connection found broken says the database
      // went away, not that it refused this envelope.
      if (!db_.ConnectionUsable()) outcome.databaseGone = true;
      outcome.Keep(report.failure);
    }
    // The file just written could not be read back: this machine's failure.
    if (r == kEventsFileUnreadable) outcome.Keep("ERRO LENDO " + events);
    if (!ZAVT::sSystem::ConsoleFlag()) ZAVT::sFile::Delete(events);
  }

  // The events file's events stored, its routine at debug level cut at
  // kDebugLinesPerFile lines.
  int storeEvents(const std::string& kind, const u_string& events, const std::string& name,
                  EventFileReport* report) {
    vantor::log::DebugLineBudget debugLines(kDebugLinesPerFile);
    const int r =
        kind == "CSV"
            ? s_.SincHistorico_Process_Master_UploadedData_Process_CSV(&db_, events, name, report)
            : s_.SincHistorico_Process_Master_UploadedData_Process_JSON(&db_, events, name, report);
    if (const uint64_t leftOut = debugLines.End(); leftOut > 0)
      FOLDER_LOG(vantor::log::Level::debug,
                 "clienteid: %d %s: %llu linhas de depuração deste arquivo omitidas", s_.clientId,
                 name.c_str(), static_cast<unsigned long long>(leftOut));
    return r;
  }

  cVantorServer& s_;
  cBD& db_;
  const u_string& folder_;
  const u_string& processedFolder_;
  RetryBackoff& retries_;
  EventRoadReport& report_;
  // Set once the folder has an envelope due.
  bool ownFolder_ = false;  // the client's own folder, not a shared older one
  u_string rejectedFolder_;
  HistoryLimits limits_;
};

#undef FOLDER_LOG

}  // namespace

void cVantorServer::SincHistorico_Process_Master_UploadedData() {
  std::vector<u_string> folders{withSlash(Path_Uploaded())};
  for (const auto& pair : kLegacyFolders)
    folders.push_back(ZAVT::sPath::GetAllUsersDataPathZAV(pair[0]));
  bool anyEnvelope = false;
  for (const u_string& folder : folders)
    if (!ZAVT::sDirectory::GetFiles(folder, "*.json", 1).empty()) anyEnvelope = true;
  if (!anyEnvelope) return;

  // The kept connection is checked (and replaced when broken) once per pass;
  // every save of the pass borrows it and never reconnects it.
  if (!eventRoad.eventRoadReport)
    eventRoad.eventRoadReport = std::make_unique<EventRoadReport>(*this);
  EventRoadReport& report = *eventRoad.eventRoadReport;
  cBD& kept = KeptConnection(eventRoad.historyConnection, kPassName, true);
  if (!kept.ConnectionUsable()) {
    // Every envelope would wait for the database: they wait untouched, for
    // the next pass.
    report.lasting(kDatabaseOutage, kStatusDatabaseFailure, kPassName, kLineNoDatabase,
                   "sem conexão com o banco de dados: " + vantor::log::Excerpt(kept.GetError()),
                   "", kDatabaseBack);
    report.EndPass();
    return;
  }
  cBD pass(config->ConnInfo().c_str(), kPassName);
  pass.BorrowConnection(kept);
  SincHistorico_Process_Master_UploadedData_Client(&pass);
  SincHistorico_Process_Master_UploadedData_Legacy(&pass);
  // A pass that met no outage had the database answer it.
  report.EndPass();
}

void cVantorServer::SincHistorico_Process_Master_UploadedData_Client(cBD* db) {
  SincHistorico_Process_Master_UploadedData_01(db, withSlash(Path_Uploaded()),
                                               withSlash(Path_UploadedProcessed()));
}

void cVantorServer::SincHistorico_Process_Master_UploadedData_Legacy(cBD* db) {
  for (const auto& pair : kLegacyFolders)
    SincHistorico_Process_Master_UploadedData_01(db, ZAVT::sPath::GetAllUsersDataPathZAV(pair[0]),
                                                 ZAVT::sPath::GetAllUsersDataPathZAV(pair[1]));
}

void cVantorServer::SincHistorico_Process_Master_UploadedData_01(cBD* db, const u_string& folder,
                                                                 const u_string& processedFolder) {
  if (!eventRoad.historyImportRetries)
    eventRoad.historyImportRetries = std::make_unique<RetryBackoff>();
  if (!eventRoad.eventRoadReport)
    eventRoad.eventRoadReport = std::make_unique<EventRoadReport>(*this);
  UploadedFolderImport(*this, *db, folder, processedFolder, *eventRoad.historyImportRetries,
                       *eventRoad.eventRoadReport)
      .run();
}

int cVantorServer::SincHistorico_Process_Master_UploadedData_Process_CSV(
    cBD* db, const u_string& path, const u_string& envelopeName, EventFileReport* report) {
  LOGD("Processando: %s", path.c_str());
  ZAVT::sFile reader;
  if (!reader.f_open(path.c_str(), "rb")) {
    LOGE("clienteid: %d Processando: %s: ERRO ABRINDO ARQUIVO", clientId, path.c_str());
    return kEventsFileUnreadable;
  }
  EventFileReport own;
  EventFileReport& tally = report != nullptr ? *report : own;
  const uint64_t maxLines = CurrentHistoryLimits().maxEventsPerFile;
  const u_string name = shortName(envelopeName);
  u_string line, reason;
  int result = 0;
  if (!eventRoad.historyLinePacer)
    eventRoad.historyLinePacer =
        std::make_unique<StartPacer>(vantor::cadence::kHistoryLineSpacingMs * int64_t{1000},
                                     vantor::cadence::kHistoryLineCatchUpLines);
  StartPacer& pacer = *eventRoad.historyLinePacer;
  // A new event's writes are held and go with the next line's first
  // look-ups (event_write_ahead.h). While they are held this loop keeps
  // the event save lock, for at most kLinesSavedUnderOneLock lines in a
  // row; each line's outcome is told for its own line.
  EventWriteAhead ahead;
  std::unique_lock saving(eventRoad.eventSaveLock, std::defer_lock);
  std::string heldWhere;
  int linesUnderLock = 0;
  // What became of the held line's writes, once sent: false when they
  // failed (the file is kept).
  const auto takeSent = [&] {
    if (!ahead.sent) return true;
    const EventWriteAhead::Outcome sent = std::move(*ahead.sent);
    ahead.sent.reset();
    if (sent.result == kEventDatabaseFailure) {
      tally.failure = heldWhere + ": " + sent.reason;
      result = kEventDatabaseFailure;
      return false;
    }
    if (sent.result != 0) tally.Refused(heldWhere, sent.reason);
    return true;
  };
  const auto finishHeldAndUnlock = [&] {
    FinishHeldEventWrites(db, ahead);
    const bool written = takeSent();
    if (saving.owns_lock()) saving.unlock();
    linesUnderLock = 0;
    return written;
  };
  for (uint64_t number = 1;; ++number) {
    hist.WriteRecord(kStatusWaiting, kCsvFunc, kLineCsvLine,
                     "Sincronismo de logs: Processando upload MASTER. Arquivo: " + name +
                         " Linha: " + std::to_string(number));
    if (!reader.f_readline(line)) break;
    if (number > maxLines) {
      LOGE("clienteid: %d %s: mais de %llu linhas, o resto do arquivo foi recusado", clientId,
           envelopeName.c_str(), static_cast<unsigned long long>(maxLines));
      break;
    }
    // An empty line is skipped; the lines after it are events all the same.
    if (line.empty()) continue;
    const std::string where = "linha " + std::to_string(number);
    // A zero byte has no place in a hub's line; the save would read the line
    // only up to it, and store what it cut as the whole event.
    if (const size_t zero = line.find('\0'); zero != std::string::npos) {
      tally.Refused(where, "byte nulo na posição " + std::to_string(zero + 1));
      continue;
    }
    LOGD("SALVANDO: %s linha: %llu", path.c_str(), static_cast<unsigned long long>(number));
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    pacer.Pace();
    if (!saving.owns_lock()) saving.lock();
    const bool wasHeld = ahead.held.has_value();
    const int r = VANTOR_EVENTO_Save_01(db, buffer.data(), 0, &reason, &ahead);
    // This line's writes are held when the save took the earlier ones or
    // there were none.
    const bool thisLineHeld = ahead.held && (!wasHeld || ahead.sent);
    if (!takeSent()) {
      // The earlier line failed: the file is kept. This line's writes, sent
      // already, are read; whatever became of them, the next pass finds it.
      FinishHeldEventWrites(db, ahead);
      ahead.sent.reset();
      break;
    }
    if (thisLineHeld) heldWhere = where;
    if (r == kEventDatabaseFailure) {
      tally.failure = where + ": " + reason;
      result = kEventDatabaseFailure;
      break;
    }
    if (r != 0) {
      // Refused, most often without a statement: it takes no turn.
      pacer.Undo();
      tally.Refused(where, reason);
    }
    if ((!ahead.held || ++linesUnderLock >= kLinesSavedUnderOneLock) && !finishHeldAndUnlock())
      break;
  }
  finishHeldAndUnlock();
  if (tally.refused > 0)
    LOGW("clienteid: %d %s: %s; a primeira, %s", clientId, envelopeName.c_str(),
         plural(tally.refused, "linha recusada", "linhas recusadas").c_str(),
         tally.firstRefusal.c_str());
  return result;
}

int cVantorServer::SincHistorico_Process_Master_UploadedData_Process_JSON(
    cBD* db, const u_string& path, const u_string& envelopeName, EventFileReport* report) {
  // Its shape first, read whole without keeping anything: the events are
  // stored only from a valid file. Then its events, one at a time, each
  // within the bounds on its nesting and its values: an event over them is
  // refused alone, as one of another kind, and the file goes on.
  std::string why;
  ZAVT::JsonFileShape shape;
  const ZAVT::JsonFileResult scanned =
      ZAVT::ScanJsonFile(path.c_str(), kEventsFileMembers, &shape, &why);
  if (scanned == ZAVT::JsonFileResult::unreadable) {
    LOGE("clienteid: %d Processando: %s: ERRO LENDO ARQUIVO: %s", clientId, path.c_str(),
         why.c_str());
    return kEventsFileUnreadable;
  }
  const ZAVT::JsonFileShape::Member* data = shape.member("data", ZAVT::IsJsonArray);
  if (scanned != ZAVT::JsonFileResult::read || shape.top != json::value_t::object ||
      !shape.member("versao", ZAVT::IsJsonNumber) || !shape.member("tipo", ZAVT::IsJsonNumber) ||
      !shape.member("format", ZAVT::IsJsonText) || data == nullptr) {
    const std::string detail = why.empty() ? "" : " (" + why + ")";
    LOGW("clienteid: %d arquivo de eventos JSON invalido em %s%s", clientId,
         envelopeName.c_str(), detail.c_str());
    return kEventRefused;
  }
  const uint64_t maxEvents = CurrentHistoryLimits().maxEventsPerFile;
  EventFileReport own;
  EventFileReport& tally = report != nullptr ? *report : own;
  uint64_t events = 0;
  bool unreadable = false;
  const int r = VANTOR_EVENTO_SaveEach(
      db,
      [&](const JsonEventSink& save) {
        const auto each = [&](json& event, const std::string& refused) {
          if (++events > maxEvents) {
            LOGE("clienteid: %d %s: mais de %llu eventos, o resto do arquivo foi recusado",
                 clientId, envelopeName.c_str(), static_cast<unsigned long long>(maxEvents));
            return false;
          }
          return save(event, refused);
        };
        unreadable = ZAVT::ForEachJsonArrayElement(path.c_str(), shape.latin1, data->position,
                                                   {ZAVT::kMaxJsonDepth, kMaxEventValues}, each,
                                                   &why) != ZAVT::JsonFileResult::read;
      },
      &tally);
  if (tally.refused > 0)
    LOGW("clienteid: %d %s: %s; o primeiro, %s", clientId, envelopeName.c_str(),
         plural(tally.refused, "evento recusado", "eventos recusados").c_str(),
         tally.firstRefusal.c_str());
  if (unreadable && r != kEventDatabaseFailure) {
    LOGE("clienteid: %d Processando: %s: ERRO LENDO ARQUIVO: %s", clientId, path.c_str(),
         why.c_str());
    return kEventsFileUnreadable;
  }
  return r;
}
