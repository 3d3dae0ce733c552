#pragma once
// The client library's lookups of owners and credentials, as access events
// need them: a hub's number of a user or a credential, or a credential's
// number and type, to the database id of its row, and the load of a
// credential's descriptive columns.
//
// They belong with the client's configuration object, which lives in a layer
// below the database layer, so they are free functions here taking the
// object first (config.VANTOR_USER_GetId(...) in the client library's terms).
//
// `lender`: the caller's open database object, whose connection the lookup
// borrows (it never closes or reconnects it; a broken one is a failure).
// Without one the lookup opens a connection of its own on the client's main
// connection text and closes it before it returns. Each lookup's statement
// is prepared once per connection: a kept connection serves every event of
// an import or of the live road.
//
// How rows are matched:
// - a hub number (the hub's own number plus one, as the hub writes it) is
//   `id_controladora` of the owner (tblusuarios) or the credential
//   (tblmidias);
// - a credential by (high word, low word, type) is a tblmidias row of that
//   `tipo` whose encoded words ns32_1c/ns32_0c are MIDIA_Cripto of the words
//   (the synchronisation pass clears the clear words once it has encoded
//   them), or whose clear words ns32_1/ns32_0 are the words, unless both are
//   0 (every encoded row has clear words 0);
// - among several rows, one whose `sinc` is not in SINC_LEFT_THE_HUB_CODES
//   (being removed or gone) comes first, then the highest id.
#include <cstdint>
#include <string>

#include "utils/cBD.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

// Results besides 0.
inline constexpr int kLookupNotFound = 6;
inline constexpr int kLookupDatabaseFailure = 40;

// A credential's descriptive columns (tblmidias), as event rows copy them.
struct tpMIDIA_FULL {
  uint32_t id = 0;  // database id (set by the caller)
  std::string nome;
  std::string animal;
  std::string veic_marca;
  std::string veic_modelo;
  std::string veic_placa;
  std::string veic_cor;
  std::string descricao;
  std::string tipo_desc;
  std::string grupos;
  std::string digitado;
  std::string descricao_pc;
  int32_t tipocadastro = 0;
  std::string email;
  std::string telefone;
  std::string obs;
  int32_t foto_id = 0;
  int32_t foto2_id = 0;
};

// The owner's database id of a hub number. 0 with `id` set; kLookupNotFound
// when no user has it; kLookupDatabaseFailure when the query failed. The
// database's reason goes to `why` when the caller takes it (and reports the
// failure itself: it is then logged at debug only), else to the log.
int VANTOR_USER_GetId(ZAVT::zavt_vantor& config, unsigned int hubNumber, unsigned int* id,
                      cBD* lender = nullptr, std::string* why = nullptr);

// The credential's database id of a hub number; results as above.
int VANTOR_MEDIA_GetId(ZAVT::zavt_vantor& config, unsigned int hubNumber, unsigned int* id,
                       cBD* lender = nullptr, std::string* why = nullptr);

// The two hub-number look-ups above as pipeline calls (cBD::execPipeline),
// for a caller that sends them together with its own statements, and the id
// one of their results gives: 0 with `id` set, or kLookupNotFound.
cBD::PipelineCall UserByHubNumberCall(unsigned int hubNumber);
cBD::PipelineCall MediumByHubNumberCall(unsigned int hubNumber);
int IdOfLookup(cBD& db, pg_result* result, unsigned int* id);

// The credential with these words and type: 0 with `id` set (0 when no row
// matches); kLookupDatabaseFailure when the query failed (its reason as
// above). `unused` is not used.
int VANTOR_MIDIA_Existe_DB(ZAVT::zavt_vantor& config, unsigned int& id, unsigned int high,
                           unsigned int low, unsigned int type, cBD* lender = nullptr,
                           int unused = 0, std::string* why = nullptr);

// The same as one number: the id, 0 when none matches or the query failed.
unsigned int VANTOR_MIDIA_Existe(ZAVT::zavt_vantor& config, unsigned int high, unsigned int low,
                                 unsigned int type, cBD* lender = nullptr);

// Fills `midia` from the row of `midia->id`: 0 when loaded; kLookupNotFound
// when there is no such row; kLookupDatabaseFailure when the query failed.
// On any failure the record is empty but for its id, and `error` (when
// given) says why. The three int arguments are not used.
int VANTOR_MIDIA_Load(ZAVT::zavt_vantor& config, tpMIDIA_FULL* midia, u_string* error = nullptr,
                      int unused1 = 0, cBD* lender = nullptr, int unused2 = 0, int unused3 = 1);

// The same load as a pipeline call, and the record one of its results
// fills (0 loaded, kLookupNotFound no such row; `midia->id` kept).
cBD::PipelineCall LoadCredentialCall(uint32_t id);
int CredentialOfLoad(cBD& db, pg_result* result, tpMIDIA_FULL* midia);
