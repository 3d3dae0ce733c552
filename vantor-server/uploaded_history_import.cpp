// Import of the uploaded history envelopes: the events that master hubs
// upload reach the uploaded folders as envelopes (JSON files holding event
// files in base64, optionally zlib-compressed); each pass decodes every
// element into a temporary file, stores its CSV lines or JSON events, and
// moves the envelope to the processed folder.
//
// An envelope stays in its folder for the next pass when storing it met a
// database failure, or when this machine failed it (a temporary file that
// could not be created or written, a decompression that could not read or
// write its files): moving it then would lose its events. Events stored
// before such a failure are found by the duplicate checks when the envelope
// is read again. Content that can never be read (not base64, not zlib data,
// an unsupported type, an invalid events file, an event the database
// refuses) does not keep it: that would fail on every pass.
//
// The pass runs on one connection, the history worker's kept one, and opens
// nothing while the folders hold no envelope.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/cBD.h"
#include "vantor-server/event_record.h"
#include "vantor-server/vantor_server.h"
#include "zavt/json_member.h"
#include "zavt/log.h"
#include "zavt/private_temp_folder.h"
#include "zavt/s_file.h"
#include "zavt/system.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"
#include "zavt/zlib_file.h"

namespace {

using nlohmann::json;
using ZAVT::JsonMember;

constexpr const char* kPassName = "SincHistorico_Process_Master_UploadedData";
constexpr const char* kFolderFunc = "SincHistorico_Process_Master_UploadedData_01";
constexpr const char* kCsvFunc = "SincHistorico_Process_Master_UploadedData_Process_CSV";
// Fixed identifiers of the "hist" records written here.
constexpr int kLineFolder = 2211;
constexpr int kLineEnvelope = 2219;
constexpr int kLineCsvLine = 2290;

constexpr int kMaxEnvelopesPerFolder = 10000;
constexpr int kCsvOpenFailed = 22;
// Enough of an envelope's text to recognise it in a log line; the rest is
// mostly base64.
constexpr size_t kLoggedEnvelopeBytes = 300;

// The shared older folders, each with its processed folder.
const char* const kLegacyFolders[][2] = {
    {"vantor-server/uploaded/", "vantor-server/uploadedp/"},
    {"cvesnor/uploaded/", "cvesnor/uploadedp/"},
};

u_string withSlash(u_string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The name with ".csv" and ".json" taken out, as the records show it.
u_string shortName(u_string name) {
  name.replace(".csv", "");
  name.replace(".json", "");
  return name;
}

std::string envelopeText(const json& doc) {
  std::string text = doc.is_discarded() ? std::string("(ilegível)")
                                        : doc.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kLoggedEnvelopeBytes) {
    u_string cut(text);
    cut.truncate(kLoggedEnvelopeBytes);
    text = cut + "...";
  }
  return text;
}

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
  cBD& kept = KeptConnection(historyConnection, kPassName, true);
  if (kept.Connect(0, 2) == nullptr)
    LOGE("clienteid: %d sem conexão com o banco de dados: %s", clientId, kept.GetError());
  cBD pass(config->ConnInfo().c_str(), kPassName);
  pass.BorrowConnection(kept);
  SincHistorico_Process_Master_UploadedData_Client(&pass);
  SincHistorico_Process_Master_UploadedData_Legacy(&pass);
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
  const std::vector<std::string> names =
      ZAVT::sDirectory::GetFiles(folder, "*.json", kMaxEnvelopesPerFolder);
  LOGD("Pasta: %s Files: %d", folder.c_str(), static_cast<int>(names.size()));
  if (names.empty()) return;
  hist.WriteRecord(kStatusWaiting, kFolderFunc, kLineFolder, "Verificando upload MASTER");

  for (const std::string& name : names) {
    hist.WriteRecord(kStatusWaiting, kFolderFunc, kLineEnvelope,
                     "Verificando upload MASTER. Arquivo: " + shortName(name));
    LOGD("%s", name.c_str());
    const u_string path = folder + name;
    json doc;
    ZAVT::sFile::Read(path.c_str(), doc, false);
    const json* id = JsonMember(doc, "clienteId");
    if (id == nullptr || !id->is_number()) {
      LOGW("clienteid: %d clienteid invalido: %s %s IGNORANDO", clientId, name.c_str(),
           envelopeText(doc).c_str());
      continue;
    }
    const int64_t envelopeClient =
        id->is_number_float() ? static_cast<int64_t>(id->get<double>()) : id->get<int64_t>();
    if (envelopeClient != clientId && envelopeClient >= 1) {
      LOGW("clienteid diferente: Informado: %lld  Esta instancia: %d %s IGNORANDO",
           static_cast<long long>(envelopeClient), clientId, envelopeText(doc).c_str());
      continue;
    }
    const json* filesMember = JsonMember(doc, "files");
    if (filesMember == nullptr || filesMember->is_null()) {
      LOGW("clienteid: %d files null %s IGNORANDO", clientId, envelopeText(doc).c_str());
      continue;
    }

    int error = 0;
    bool keep = false;  // this machine failed the envelope: read it again
    std::string tempFolder, tempError;
    const json& files = *filesMember;
    if (files.is_array() && !files.empty() && !ZAVT::PrivateTempFolder(tempFolder, tempError)) {
      LOGE("clienteid: %d pasta temporária inutilizável, %s fica para a próxima passagem: %s",
           clientId, name.c_str(), tempError.c_str());
      continue;
    }
    const json noFiles = json::array();
    for (const json& file : files.is_array() ? files : noFiles) {
      const json* type = JsonMember(file, "type");
      const std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : "";
      if (kind != "CSV" && kind != "JSON") {
        LOGW("clienteid: %d Tipo nao suportado: \"%s\" em %s", clientId, kind.c_str(),
             name.c_str());
        continue;
      }
      u_string decoded;
      decoded.printf("%scvesnor_csv_%d_%s.CSV", tempFolder.c_str(), clientId, name.c_str());
      const json* content = JsonMember(file, "content");
      const int written = ZAVT::sFile::WriteBase64ToBinaryFile(
          decoded.c_str(),
          content != nullptr && content->is_string() ? content->get_ref<const std::string&>().c_str()
                                                     : "");
      if (written == ZAVT::sFile::kBase64NotBase64) {
        LOGE("clienteid: %d ERRO decodificando base64: %s", clientId, name.c_str());
        continue;
      }
      if (written != ZAVT::sFile::kBase64Written) {
        LOGE("clienteid: %d ERRO gravando %s: %s fica para a próxima passagem", clientId,
             decoded.c_str(), name.c_str());
        keep = true;
        continue;
      }
      u_string events = decoded;
      const json* zlib = JsonMember(file, "zlib");
      if (zlib != nullptr && zlib->is_boolean() && zlib->get<bool>()) {
        const u_string inflated = decoded + ".csv";
        int zlibResult = ZLIB_OK;
        const bool ok = ZAVT::sCompress::zlib_Decompress(decoded, inflated, &zlibResult);
        ZAVT::sFile::Delete(decoded);
        if (!ok) {
          LOGE("clienteid: %d ERRO descomprimindo: %s (%d)", clientId, decoded.c_str(),
               zlibResult);
          // Not reading or not writing the files is this machine's failure;
          // content that is not zlib data, or too big, stays so.
          if (zlibResult == ZLIB_ERR_INPUT || zlibResult == ZLIB_ERR_OUTPUT) keep = true;
          continue;
        }
        events = inflated;
      }
      const int r = kind == "CSV"
                        ? SincHistorico_Process_Master_UploadedData_Process_CSV(db, events, name)
                        : SincHistorico_Process_Master_UploadedData_Process_JSON(db, events, name);
      if (r == kEventDatabaseFailure) error = kEventDatabaseFailure;
      // The file just written could not be read back: this machine's failure.
      if (r == kCsvOpenFailed) keep = true;
      if (!ZAVT::sSystem::ConsoleFlag()) ZAVT::sFile::Delete(events);
    }

    if (error != 0 || keep) {
      LOGW("clienteid: %d %s fica em %s para a próxima passagem", clientId, name.c_str(),
           folder.c_str());
      continue;
    }
    ZAVT::sDirectory::CreateDirectory(processedFolder, true);
    if (!ZAVT::sFile::Move(path, processedFolder + name))
      LOGW("clienteid: %d %s não pôde ser movido para %s; será lido de novo", clientId,
           name.c_str(), processedFolder.c_str());
  }
}

int cVantorServer::SincHistorico_Process_Master_UploadedData_Process_CSV(
    cBD* db, const u_string& path, const u_string& envelopeName) {
  LOGD("Processando: %s", path.c_str());
  ZAVT::sFile reader;
  if (!reader.f_open(path.c_str(), "rb")) {
    LOGE("clienteid: %d Processando: %s: ERRO ABRINDO ARQUIVO", clientId, path.c_str());
    return kCsvOpenFailed;
  }
  const u_string name = shortName(envelopeName);
  u_string line;
  for (int number = 1;; ++number) {
    hist.WriteRecord(kStatusWaiting, kCsvFunc, kLineCsvLine,
                     "Sincronismo de logs: Processando upload MASTER. Arquivo: " + name +
                         " Linha: " + std::to_string(number));
    if (!reader.f_readline(line)) break;
    // An empty line is skipped; the lines after it are events all the same.
    if (line.empty()) continue;
    LOGD("SALVANDO: %s linha: %d", path.c_str(), number);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    const int r = VANTOR_EVENTO_Save(db, buffer.data(), 0, &eventSaveText);
    if (r == kEventDatabaseFailure) {
      LOGE("clienteid: %d erro: %d (%s linha %d)", clientId, r, path.c_str(), number);
      return kEventDatabaseFailure;
    }
    ZAVT::sThread::Sleep(1);
  }
  return 0;
}

int cVantorServer::SincHistorico_Process_Master_UploadedData_Process_JSON(
    cBD* db, const u_string& path, const u_string& envelopeName) {
  json doc = ZAVT::sFile::ReadJSON(path.c_str());
  const auto is = [&](const char* key, bool (json::*test)() const noexcept) {
    const json* v = JsonMember(doc, key);
    return v != nullptr && (v->*test)();
  };
  if (!is("versao", &json::is_number) || !is("tipo", &json::is_number) ||
      !is("format", &json::is_string) || !is("data", &json::is_array)) {
    LOGW("clienteid: %d arquivo de eventos JSON invalido em %s", clientId, envelopeName.c_str());
    return kEventRefused;
  }
  return VANTOR_EVENTO_Save(db, doc);
}
