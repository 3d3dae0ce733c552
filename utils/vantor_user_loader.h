#pragma once
// The client library's user loader: the user record a hub write starts from,
// read from the user's row of tblusuarios.
//
// Column mapping: nome and sobrenome are the name and surname; cargo, depto,
// divisao and localidade fields 1 to 4; veic_placa, veic_marca, veic_modelo
// and veic_cor fields 5 to 8; telefone, doc and tipo_doc the phone, the
// document and its type; habilitado (2: disabled) and tipo the two flag
// bytes; the database id the first number. The hub id and the option word
// come from id_controladora and sinc_option. The extra fields, the phone and
// the document are cut to what the hub keeps of them; the name and surname
// are not, so that a name the hub cannot hold is refused and seen.
#include <cstdint>
#include <string>

#include "zavt/zavt_vantor.h"

class cBD;
struct pg_result;

struct tpUSER {
  uint32_t id = 0;        // database id (set by the caller)
  uint32_t hubId = 0;     // id_controladora; 0: not on the hub
  int32_t option = 0;     // sinc_option
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::string name;
  std::string surname;
  std::string field[8];
  std::string phone;
  std::string document;
  std::string documentType;
  // The row's code and edit time as SQL literals (NULL or a quoted text),
  // for marks that must not overwrite a change made after the load.
  std::string sincLiteral;
  std::string editedLiteral;
};

// The columns a user record is read from, over tblusuarios, as a select
// list; the columns named below are at these positions.
extern const char kVantorUserColumns[];
enum : int {
  kVantorUserColId = 0,
  kVantorUserColHubId = 14,
  kVantorUserColSinc = 18,   // the code as an SQL literal
  kVantorUserColEdited = 19  // the edit time as an SQL literal
};

// Fills `user` from row `row` of `result`, whose columns begin with
// kVantorUserColumns.
void VANTOR_USER_FromRow(cBD* db, pg_result* result, int row, tpUSER* user);

// Results of VANTOR_USER_Load_SINC_MODE.
enum : int {
  kVantorUserLoaded = 0,
  kVantorUserLoadFailed = 1,  // the query failed (db->GetError())
  kVantorUserMissing = 6,     // no such row (cBD::kNotFound)
};

// Fills `user` from the row of `user->id` over `db`: kVantorUserLoaded,
// kVantorUserMissing or kVantorUserLoadFailed.
int VANTOR_USER_Load_SINC_MODE(ZAVT::zavt_vantor& config, tpUSER* user, cBD* db);
