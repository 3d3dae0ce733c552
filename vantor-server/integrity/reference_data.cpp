// The reference-data seeding of the start-up maintenance: the driver, the
// check of a reference-data file, and the tables keyed by a number (contact
// kinds, device classes, subclasses and types, location types, the two
// media-type lists). The logins are in reference_data_logins.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vantor-server/integrity/reference_data.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/database_scripts.h"
#include "zavt/json_member.h"
#include "zavt/log.h"
#include "zavt/s_file.h"
#include "zavt/zavt_vantor.h"

namespace {

// Seeds the reference tables at start-up from JSON files, writing only rows that are absent or
// differ. The driver runs its members in a fixed order and stops at the first that fails. A
// number-keyed member is a thin call into one shared loop, steered by a constant description of
// its table. That loop opens the file, then for each row looks up the key, compares, fills a
// column set and updates or inserts. All these steps share one reader, so the comparison depends
// on the lookup just made. A refused file or failed statement leaves a status record and a pause
// before the failure is returned.
constexpr const char* kReferenceCheckDataFile = "checkTable_DadosPreCadastrados_CheckDataFile";
// Lines of the status records (channel `task`).
constexpr int kReferenceLineFileRefused = 3112;
constexpr int kReferenceLineStatementFailed = 3140;

// A table whose rows are keyed by a number column: the lookup by the file
// row's key, and the columns compared and written. The key column is among
// the written ones, so a row found is updated under the key it has.
struct NumberKeyedTable {
  const char* step;
  // Also picks the file name, and must equal the file's own "table" value byte for byte or the
  // file is refused.
  const char* table;
  // Used twice: as the JSON member that gives a row's key, and as the column in the WHERE of the
  // update.
  const char* key;
  // The result must hold every compared column, because the comparison reads them from it. The
  // device classes select only id and descricao, so comparing another column there means selecting
  // it too.
  const char* lookup;  // one %d: the key
  std::span<const ReferenceColumn> compared;
  std::span<const ReferenceColumn> written;
  // Governs only the member's own "Erro ao verificar" lines. The status record is written either
  // way, and the driver still reports the failed step.
  bool failuresToLog;
};

constexpr ReferenceColumn kContactKindsCompared[] = {{"tpdesc", false}};
constexpr ReferenceColumn kContactKindsWritten[] = {{"tipo", true}, {"tpdesc", false}};

// "obs" is written but not compared: a note alone never rewrites a row.
constexpr ReferenceColumn kClassesCompared[] = {{"descricao", false}};
constexpr ReferenceColumn kClassesWritten[] = {{"id", true}, {"descricao", false}, {"obs", false}};

// With classe compared too, a subclass moved from class 2 to class 3 is rewritten even when its
// description is unchanged.
constexpr ReferenceColumn kSubclassesCompared[] = {{"descricao", false}, {"classe", true}};
constexpr ReferenceColumn kSubclassesWritten[] = {
    {"id", true}, {"classe", true}, {"descricao", false}, {"obs", false}};

// codigo is compared as text, so "01" and "1" differ and cause an update, while "ab" and "AB"
// count as equal and leave the stored spelling alone.
constexpr ReferenceColumn kDeviceTypesCompared[] = {
    {"descricao", false}, {"codigo", false}, {"subclasse", true}, {"devtype_parent", true}};
constexpr ReferenceColumn kDeviceTypesWritten[] = {
    {"id", true},      {"subclasse", true},    {"devtype_parent", true},
    {"codigo", false}, {"descricao", false},   {"obs", false}};

constexpr ReferenceColumn kLocationTypesCompared[] = {{"description", false},
                                                      {"podeserpai", true}};
constexpr ReferenceColumn kLocationTypesWritten[] = {
    {"id", true}, {"podeserpai", true}, {"description", false}};

constexpr ReferenceColumn kMediaTypesCompared[] = {{"mdtp_descricao", false}};
constexpr ReferenceColumn kMediaTypesWritten[] = {{"mdtp_id", true}, {"mdtp_descricao", false}};

constexpr ReferenceColumn kRegistrationTypesCompared[] = {{"mdtpc_descricao", false}};
constexpr ReferenceColumn kRegistrationTypesWritten[] = {{"mdtpc_id", true},
                                                         {"mdtpc_descricao", false}};

constexpr NumberKeyedTable kContactKinds = {
    "checkTable_DadosPreCadastrados_contatos_tipo",
    "contatos_tipo",
    "tipo",
    "SELECT tipo,tpdesc FROM contatos_tipo WHERE tipo=%d",
    kContactKindsCompared,
    kContactKindsWritten,
    true};
constexpr NumberKeyedTable kDeviceClasses = {
    "checkTable_DadosPreCadastrados_devclasses",
    "devclasses",
    "id",
    "SELECT id,descricao FROM devclasses WHERE id=%d",
    kClassesCompared,
    kClassesWritten,
    false};
constexpr NumberKeyedTable kDeviceSubclasses = {
    "checkTable_DadosPreCadastrados_devsubclasse",
    "devsubclasse",
    "id",
    "SELECT * FROM devsubclasse WHERE id=%d",
    kSubclassesCompared,
    kSubclassesWritten,
    false};
constexpr NumberKeyedTable kDeviceTypes = {
    "checkTable_DadosPreCadastrados_devtypes",
    "devtypes",
    "id",
    "SELECT * FROM devtypes WHERE id=%d",
    kDeviceTypesCompared,
    kDeviceTypesWritten,
    false};
constexpr NumberKeyedTable kLocationTypes = {
    "checkTable_DadosPreCadastrados_localtipo",
    "localtipo",
    "id",
    "SELECT * FROM localtipo WHERE id=%d",
    kLocationTypesCompared,
    kLocationTypesWritten,
    false};
constexpr NumberKeyedTable kMediaTypes = {
    "checkTable_DadosPreCadastrados_tblac_midia_tipo",
    "tblac_midia_tipo",
    "mdtp_id",
    "SELECT * FROM tblac_midia_tipo WHERE mdtp_id=%d",
    kMediaTypesCompared,
    kMediaTypesWritten,
    false};
constexpr NumberKeyedTable kRegistrationTypes = {
    "checkTable_DadosPreCadastrados_tblac_midia_tipo_cadastro",
    "tblac_midia_tipo_cadastro",
    "mdtpc_id",
    "SELECT * FROM tblac_midia_tipo_cadastro WHERE mdtpc_id=%d",
    kRegistrationTypesCompared,
    kRegistrationTypesWritten,
    false};

// One number-keyed member.
int SeedNumberKeyed(cVantorServer& server, const NumberKeyedTable& t) {
  LOGD("clienteid: %d %s", server.clientId, t.step);
  ReferenceSeeding seeding(server, t.step, t.table, t.failuresToLog);
  // Open() has already made the record and the pause, so going through Failed() here would do both
  // twice.
  if (seeding.Open() != 0) return 1;
  ZAVT::DataReader& reader = seeding.Reader();
  for (const nlohmann::json& row : seeding.Rows()) {
    const int key = ReferenceNumber(row, t.key);
    // Only a negative result is an error. A key the table lacks shows up in the Read() below as no
    // row, which leads to an insert.
    if (reader.execFmt(t.lookup, key) < 0) return seeding.Failed(reader.error);
    const bool found = reader.Read();
    // Same() reads the reader's current row, so it may run only when a row was found; the order of
    // the two tests ensures that.
    if (found && seeding.Same(row, t.compared)) continue;
    seeding.Set(row, t.written);
    // A row found is corrected in place, whatever its key: the lists of
    // media kinds keep built-in rows of key 0, which an insert would
    // double.
    const bool failed = found ? reader.Update(t.table, "%s=%d", t.key, key) != 0
                              : reader.Insert(t.table, "ignore_seq") < 0;
    // The two calls signal failure differently: Update by any value other than 0, Insert by a
    // negative one. The flag above brings both to one meaning.
    if (failed) return seeding.Failed(reader.error);
    // Counted only after the statement succeeded, so the summary never includes the row that
    // failed.
    seeding.Wrote(!found);
  }
  return 0;
}

}  // namespace

// Whatever does not fit reads 0 instead of wrapping: 12.9 gives 12, -3.7 gives -3, while
// 3000000000, "5" and true all give 0.
int ReferenceNumber(const nlohmann::json& row, const char* column) {
  const nlohmann::json* v = ZAVT::JsonMember(row, column);
  if (v == nullptr) return 0;
  using Limits = std::numeric_limits<int32_t>;
  // Must come before the signed test, which is also true for unsigned values. Read as signed,
  // 18446744073709551615 would become -1 and pass the range check.
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    return n <= static_cast<uint64_t>(Limits::max()) ? static_cast<int>(n) : 0;
  }
  if (v->is_number_integer()) {
    const int64_t n = v->get<int64_t>();
    return n >= Limits::min() && n <= Limits::max() ? static_cast<int>(n) : 0;
  }
  if (v->is_number_float()) {
    // Cut off before the range check, so 2147483647.5 still gives 2147483647. The check comes
    // before the cast because converting a double outside the range of int is undefined.
    const double d = std::trunc(v->get<double>());
    return d >= Limits::min() && d <= Limits::max() ? static_cast<int>(d) : 0;
  }
  return 0;
}

// Numbers are not turned into text: a codigo written as 5 instead of "5" reads as empty.
std::string ReferenceText(const nlohmann::json& row, const char* column) {
  const nlohmann::json* v = ZAVT::JsonMember(row, column);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Keeps the step and table pointers without copying the texts, so they must outlive the object;
// the callers here pass literals. The connection is declared before the reader that borrows it,
// and is therefore destroyed after it.
ReferenceSeeding::ReferenceSeeding(cVantorServer& server, const char* step, const char* table,
                                   bool toLog)
    : server_(server),
      step_(step),
      table_(table),
      toLog_(toLog),
      db_(server.config->ConnInfo().c_str(), step),
      reader_(step) {
  // The reader borrows the member's connection, which stays open from one
  // row to the next (it opens at the first statement).
  reader_.Connect(db_);
}

// Runs on the early returns too, so a member that fails halfway still logs the rows it wrote. A
// run that changed nothing stays silent.
ReferenceSeeding::~ReferenceSeeding() {
  if (inserted_ + updated_ > 0)
    LOGI("clienteid: %d %s: %d linhas incluidas, %d alteradas", server_.clientId, table_,
         inserted_, updated_);
}

int ReferenceSeeding::Open() {
  u_string path = ZAVT::Files::VANTOR_Database_ScriptsPath() + "/" + table_ + ".json";
  if (server_.checkTable_DadosPreCadastrados_CheckDataFile(table_, path, file_) != 0) {
    if (toLog_)
      server_.outages.Failed(kStartupRoad, std::string("Erro ao verificar ") + table_,
                             vantor::log::Level::error);
    return 1;
  }
  // The file check has proved that "data" exists and is an array. Moving it avoids a second copy
  // of the rows and leaves file_ without them.
  rows_ = std::move(file_["data"]);
  return 0;
}

// Needs the reader to stand on a row, and stops at the first difference. A stored "Portão" equals
// "PORTAO" in the file, so such a row is not rewritten.
bool ReferenceSeeding::Same(const nlohmann::json& row, std::span<const ReferenceColumn> compared) {
  for (const ReferenceColumn& c : compared) {
    const bool same = c.number ? reader_.GetInt(c.name) == ReferenceNumber(row, c.name)
                               : reader_.GetString(c.name).CompareIgnoreUtf8(
                                     ReferenceText(row, c.name));
    if (!same) return false;
  }
  return true;
}

void ReferenceSeeding::Set(const nlohmann::json& row, std::span<const ReferenceColumn> written) {
  // One reader serves all the rows of the file, so each row has to begin its own column set before
  // values are added.
  reader_.InsertOrUpdateInit();
  for (const ReferenceColumn& c : written) {
    if (c.number)
      reader_.set(c.name, ReferenceNumber(row, c.name), false);
    else
      reader_.set(c.name, u_string(ReferenceText(row, c.name)));
  }
}

// Returns 1 so that a caller can report and leave in one statement. The pause blocks the caller,
// which spaces out repeated attempts.
int ReferenceSeeding::Failed(const std::string& error) {
  if (toLog_)
    server_.outages.Failed(kStartupRoad, std::string("Erro ao verificar ") + table_ + ": " + error,
                           vantor::log::Level::error);
  server_.task.WriteRecord(kStatusDatabaseFailure, step_, kReferenceLineStatementFailed, error);
  cVantorServer::RetryPause();
  return 1;
}

int cVantorServer::checkTable_DadosPreCadastrados() {
  LOGD("clienteid: %d checkTable_DadosPreCadastrados", clientId);
  struct Member {
    const char* step;
    int (cVantorServer::*run)();
  };
  // Classes come before the subclasses that carry a classe number, and those before the device
  // types that carry a subclasse number. Each step text is kept in line with its function by hand.
  static constexpr Member kMembers[] = {
      {"checkTable_DadosPreCadastrados_contatos_tipo",
       &cVantorServer::checkTable_DadosPreCadastrados_contatos_tipo},
      {"checkTable_DadosPreCadastrados_devclasses",
       &cVantorServer::checkTable_DadosPreCadastrados_devclasses},
      {"checkTable_DadosPreCadastrados_devsubclasse",
       &cVantorServer::checkTable_DadosPreCadastrados_devsubclasse},
      {"checkTable_DadosPreCadastrados_devtypes",
       &cVantorServer::checkTable_DadosPreCadastrados_devtypes},
      {"checkTable_DadosPreCadastrados_localtipo",
       &cVantorServer::checkTable_DadosPreCadastrados_localtipo},
      {"checkTable_DadosPreCadastrados_tblac_midia_tipo",
       &cVantorServer::checkTable_DadosPreCadastrados_tblac_midia_tipo},
      {"checkTable_DadosPreCadastrados_tblac_midia_tipo_cadastro",
       &cVantorServer::checkTable_DadosPreCadastrados_tblac_midia_tipo_cadastro},
      {"checkTable_DadosPreCadastrados_zavt_login",
       &cVantorServer::checkTable_DadosPreCadastrados_zavt_login},
      {"checkTable_DadosPreCadastrados_zavt_login_grupos",
       &cVantorServer::checkTable_DadosPreCadastrados_zavt_login_grupos},
      {"checkTable_DadosPreCadastrados_zavt_login_modulos_v2",
       &cVantorServer::checkTable_DadosPreCadastrados_zavt_login_modulos_v2},
      {"checkTable_DadosPreCadastrados_zavt_login_grupo_permissao_v2",
       &cVantorServer::checkTable_DadosPreCadastrados_zavt_login_grupo_permissao_v2},
  };
  // No position is remembered between calls. If devtypes fails, localtipo and the later members
  // are skipped, and the next call starts again at contatos_tipo.
  for (const Member& m : kMembers) {
    if ((this->*m.run)() == 0) continue;
    // The later members wait for the next pass of the start-up maintenance.
    outages.Failed(kStartupRoad, std::string("Erro ") + m.step, vantor::log::Level::error);
    return 1;
  }
  return 0;
}

// The caller may use `file` only when this returns 0, since a refused file's content stays in it.
int cVantorServer::checkTable_DadosPreCadastrados_CheckDataFile(const char* table, u_string& path,
                                                                nlohmann::json& file) {
  const std::string where = std::string("Tabela: ") + table + " arquivo: " + path + ". ";
  // Serves as both flag and message: while it is empty, the file is accepted.
  std::string refused;
  if (!ZAVT::sFile::Exists(path)) {
    refused = where + "O Arquivo não existe";
    outages.Failed(kStartupRoad, refused, vantor::log::Level::error);
  } else {
    file = ZAVT::sFile::ReadJSON(path.c_str());
    // Both pointers lead into `file`, so it must not be changed while they are in use.
    const nlohmann::json* name = ZAVT::JsonMember(file, "table");
    const nlohmann::json* data = ZAVT::JsonMember(file, "data");
    // The name byte for byte: a file of another table is never applied.
    if (name == nullptr || !name->is_string() || name->get<std::string>() != table) {
      refused = where + "Erro lendo o arquivo";
    } else if (data == nullptr || !data->is_array() ||
               // A row that is no object would read as key 0 with empty
               // texts and overwrite the built-in row 0.
               std::any_of(data->begin(), data->end(),
                           [](const nlohmann::json& row) { return !row.is_object(); })) {
      // An empty array passes, as it has no row to object to; [{}, 5] is refused whole because of
      // the 5.
      refused = where + "Erro na estrutura de dados do arquivo";
    }
    // A missing file was already reported above, so only a content error is reported here.
    if (!refused.empty())
      outages.Failed(kStartupRoad, "ERRO: " + refused, vantor::log::Level::error);
  }
  if (refused.empty()) return 0;
  task.WriteRecord(kStatusCommandFailed, kReferenceCheckDataFile, kReferenceLineFileRefused, refused);
  RetryPause();
  return 1;
}

// This and the wrappers below give each table the argument-free member function that the driver's
// list points to.
int cVantorServer::checkTable_DadosPreCadastrados_contatos_tipo() {
  return SeedNumberKeyed(*this, kContactKinds);
}
int cVantorServer::checkTable_DadosPreCadastrados_devclasses() {
  return SeedNumberKeyed(*this, kDeviceClasses);
}
int cVantorServer::checkTable_DadosPreCadastrados_devsubclasse() {
  return SeedNumberKeyed(*this, kDeviceSubclasses);
}
int cVantorServer::checkTable_DadosPreCadastrados_devtypes() {
  return SeedNumberKeyed(*this, kDeviceTypes);
}
int cVantorServer::checkTable_DadosPreCadastrados_localtipo() {
  return SeedNumberKeyed(*this, kLocationTypes);
}
int cVantorServer::checkTable_DadosPreCadastrados_tblac_midia_tipo() {
  return SeedNumberKeyed(*this, kMediaTypes);
}
int cVantorServer::checkTable_DadosPreCadastrados_tblac_midia_tipo_cadastro() {
  return SeedNumberKeyed(*this, kRegistrationTypes);
}

int cVantorServer::checkTable_DadosPreCadastrados_zavt_login_grupos() { return 0; }
int cVantorServer::checkTable_DadosPreCadastrados_zavt_login_modulos_v2() { return 0; }
int cVantorServer::checkTable_DadosPreCadastrados_zavt_login_grupo_permissao_v2() { return 0; }
