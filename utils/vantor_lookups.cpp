/*
 * Finds users, media and cards by number and loads credentials through named prepared statements.
 * For an id, a small builder supplies the name, text and values, firstId runs them on the lender's
 * connection or its own, and IdOfLookup reads the answer. The Call functions give the same
 * statements to a pipeline, whose results go to IdOfLookup or CredentialOfLoad, so both routes
 * share statement names and reading rules.
 */
#include "utils/vantor_lookups.h"

#include <string>
#include <vector>

#include "utils/cBD.h"
#include "utils/sinc_codes.h"
#include "zavt/log.h"
#include "zavt/midia_cripto.h"

namespace {

// A row that has left the hubs (being removed, or gone) is taken only when
// no live row matches; then the newest row.
#define VANTOR_PREFER_LIVE_ROW \
  " ORDER BY COALESCE(sinc,'') IN " SINC_LEFT_THE_HUB_CODES ", id DESC LIMIT 1"

// The lookups' statements, each prepared once per connection: every
// imported or live event runs some of them.
constexpr const char* kUserByHubNumber =
    "SELECT id FROM tblusuarios WHERE id_controladora=$1" VANTOR_PREFER_LIVE_ROW;
// The ordering tests a boolean, and false sorts before true: a live row with id 5 beats a departed
// one with id 9, and of two live rows the higher id wins.
constexpr const char* kMediumByHubNumber =
    "SELECT id FROM tblmidias WHERE id_controladora=$1" VANTOR_PREFER_LIVE_ROW;
// A card by its encoded words, or by its clear ones (not both 0: every
// encoded row has clear words 0). The encoded columns are integer columns
// holding the 32-bit pattern; the clear ones are bigint columns holding the
// unsigned value.
constexpr const char* kCardByNumbers =
    "SELECT id FROM tblmidias WHERE tipo=$1 AND ((ns32_1c=$2 AND ns32_0c=$3) OR "
    "(ns32_1=$4 AND ns32_0=$5))" VANTOR_PREFER_LIVE_ROW;
constexpr const char* kCardByEncodedNumbers =
    "SELECT id FROM tblmidias WHERE tipo=$1 AND ns32_1c=$2 AND ns32_0c=$3" VANTOR_PREFER_LIVE_ROW;
// CredentialOfLoad reads these columns by position, from nome at 0 to foto2_id at 16; a column
// added or moved here must be renumbered there.
constexpr const char* kLoadCredential =
    "SELECT nome, animal, veic_marca, veic_modelo, veic_placa, veic_cor, descricao, tipo_desc, "
    "grupos, digitado, descricao_pc, tipocadastro, email, telefone, obs, foto_id, foto2_id "
    "FROM tblmidias WHERE id=$1";

#undef VANTOR_PREFER_LIVE_ROW

// One statement of the lookups: its prepared name, its text, its values.
struct LookupQuery {
  // The statement is prepared once per connection under this name, so a name must stay tied to one
  // text; a different text needs a different name.
  const char* name;
  const char* text;
  std::vector<std::string> values;
};

// A database object on the lender's connection, or on one of its own.
class LookupConnection {
 public:
  LookupConnection(ZAVT::zavt_vantor& config, cBD* lender, const char* name)
      : db_(config.ConnInfo().c_str(), name) {
    if (lender != nullptr) db_.BorrowConnection(*lender);
  }
  cBD& db() { return db_; }

 private:
  cBD db_;
};

// The first column of the first row of `query` as an id: 0, kLookupNotFound
// or kLookupDatabaseFailure (the reason in `why` when given, else logged).
int firstId(ZAVT::zavt_vantor& config, cBD* lender, const char* name, const LookupQuery& query,
            unsigned int* id, std::string* why) {
  LookupConnection c(config, lender, name);
  pg_result* r = nullptr;
  const int rows = c.db().execPrepared(query.name, query.text, query.values, &r);
  if (rows < 0) {
    // A caller that takes the reason is left to report it, so the log gets only a debug line;
    // otherwise the failure is logged as a warning.
    if (why != nullptr) {
      *why = std::string(name) + ": " + c.db().GetError();
      LOGD("clienteid: %d %s", config.ClientId(), why->c_str());
    } else {
      LOGW("clienteid: %d %s: %s", config.ClientId(), name, c.db().GetError());
    }
    return kLookupDatabaseFailure;
  }
  // The id must be read before the result is cleared on the next line.
  const int result = IdOfLookup(c.db(), r, id);
  cBD::resClear(&r);
  return result;
}

LookupQuery byHubNumber(const char* name, const char* text, unsigned int hubNumber) {
  // The number is sent as the signed integer of the same 32 bits: 4294967295 goes as -1.
  return {name, text, {std::to_string(static_cast<int>(hubNumber))}};
}

LookupQuery byNumbers(unsigned int high, unsigned int low, unsigned int type) {
  std::vector<std::string> values{std::to_string(static_cast<int>(type)),
                                  std::to_string(static_cast<int32_t>(MIDIA_Cripto(high))),
                                  std::to_string(static_cast<int32_t>(MIDIA_Cripto(low)))};
  // With both words 0 the clear-word comparison would match every encoded row of the type, so the
  // statement without it is chosen; it takes just the three values gathered so far.
  if (high == 0 && low == 0)
    return {"vantor_card_by_encoded_numbers", kCardByEncodedNumbers, values};
  // Clear words go unsigned, to match their bigint columns: 3000000000 is sent as it is, while an
  // encoded word of that value goes as -1294967296.
  values.push_back(std::to_string(high));
  values.push_back(std::to_string(low));
  return {"vantor_card_by_numbers", kCardByNumbers, values};
}

}  // namespace

cBD::PipelineCall UserByHubNumberCall(unsigned int hubNumber) {
  const LookupQuery q = byHubNumber("vantor_user_by_hub_number", kUserByHubNumber, hubNumber);
  return {q.name, q.text, q.values};
}

cBD::PipelineCall MediumByHubNumberCall(unsigned int hubNumber) {
  const LookupQuery q = byHubNumber("vantor_medium_by_hub_number", kMediumByHubNumber, hubNumber);
  return {q.name, q.text, q.values};
}

// No result, no row and an unreadable id all count as not found, and the caller's id is written
// only on success.
int IdOfLookup(cBD& db, pg_result* result, unsigned int* id) {
  unsigned int found = 0;
  if (result == nullptr || PQntuples(result) < 1 || db.GetValue(result, 0, 0, &found) != 0)
    return kLookupNotFound;
  if (id != nullptr) *id = found;
  return 0;
}

int VANTOR_USER_GetId(ZAVT::zavt_vantor& config, unsigned int hubNumber, unsigned int* id,
                      cBD* lender, std::string* why) {
  return firstId(config, lender, "VANTOR_USER_GetId",
                 byHubNumber("vantor_user_by_hub_number", kUserByHubNumber, hubNumber), id, why);
}

int VANTOR_MEDIA_GetId(ZAVT::zavt_vantor& config, unsigned int hubNumber, unsigned int* id,
                       cBD* lender, std::string* why) {
  return firstId(config, lender, "VANTOR_MEDIA_GetId",
                 byHubNumber("vantor_medium_by_hub_number", kMediumByHubNumber, hubNumber), id,
                 why);
}

int VANTOR_MIDIA_Existe_DB(ZAVT::zavt_vantor& config, unsigned int& id, unsigned int high,
                           unsigned int low, unsigned int type, cBD* lender, int /*unused*/,
                           std::string* why) {
  // Cleared first because a missing card is no error here: the call returns 0 and the id left at 0
  // tells the caller that there is none.
  id = 0;
  const int result =
      firstId(config, lender, "VANTOR_MIDIA_Existe_DB", byNumbers(high, low, type), &id, why);
  return result == kLookupNotFound ? 0 : result;
}

// Returns 0 both for a missing card and for a failed query. No reason is asked for, so firstId
// logs a failure as a warning; a caller that must tell the two apart uses VANTOR_MIDIA_Existe_DB.
unsigned int VANTOR_MIDIA_Existe(ZAVT::zavt_vantor& config, unsigned int high, unsigned int low,
                                 unsigned int type, cBD* lender) {
  unsigned int id = 0;
  return VANTOR_MIDIA_Existe_DB(config, id, high, low, type, lender) == 0 ? id : 0;
}

cBD::PipelineCall LoadCredentialCall(uint32_t id) {
  return {"vantor_load_credential", kLoadCredential, {std::to_string(static_cast<int>(id))}};
}

int CredentialOfLoad(cBD& db, pg_result* r, tpMIDIA_FULL* midia) {
  // The id is the one input the record carries, so it is saved across the reset. When no row
  // matches, the record holds that id and defaults elsewhere, with nothing left from an earlier
  // load. The pointer must not be null; VANTOR_MIDIA_Load checks that before calling.
  const uint32_t id = midia->id;
  *midia = tpMIDIA_FULL{};
  midia->id = id;
  if (r == nullptr || PQntuples(r) < 1) return kLookupNotFound;
  auto text = [&](int col) { return std::string(db.GetString(r, 0, col)); };
  midia->nome = text(0);
  midia->animal = text(1);
  midia->veic_marca = text(2);
  midia->veic_modelo = text(3);
  midia->veic_placa = text(4);
  midia->veic_cor = text(5);
  midia->descricao = text(6);
  midia->tipo_desc = text(7);
  midia->grupos = text(8);
  midia->digitado = text(9);
  midia->descricao_pc = text(10);
  db.GetValue(r, 0, 11, &midia->tipocadastro);
  midia->email = text(12);
  midia->telefone = text(13);
  midia->obs = text(14);
  db.GetValue(r, 0, 15, &midia->foto_id);
  db.GetValue(r, 0, 16, &midia->foto2_id);
  return 0;
}

int VANTOR_MIDIA_Load(ZAVT::zavt_vantor& config, tpMIDIA_FULL* midia, u_string* error,
                      int /*unused1*/, cBD* lender, int /*unused2*/, int /*unused3*/) {
  if (midia == nullptr) return kLookupNotFound;
  // Resetting before the query means that a database failure also leaves a blank record with its
  // id, not the fields of an earlier load.
  const uint32_t id = midia->id;
  *midia = tpMIDIA_FULL{};
  midia->id = id;
  LookupConnection c(config, lender, "VANTOR_MIDIA_Load");
  // Kept in a named variable because the c_str() pointers passed to execPrepared must stay valid
  // during that call.
  const cBD::PipelineCall call = LoadCredentialCall(id);
  vantor::db::PgResult r;
  if (c.db().execPrepared(call.name.c_str(), call.text.c_str(), call.values, r.slot()) < 0) {
    if (error != nullptr) *error = c.db().GetError();
    return kLookupDatabaseFailure;
  }
  // Reads through the same object that ran the statement, while the result is still held.
  const int result = CredentialOfLoad(c.db(), r.get(), midia);
  if (result != 0 && error != nullptr) *error = "MIDIA NAO ENCONTRADA";
  return result;
}
