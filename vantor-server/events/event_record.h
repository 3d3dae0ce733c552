#pragma once
// tpEVTSalvarBd: one access event ready to be stored. The CSV road fills it
// from a hub's event line, the JSON road from an event object; the storage
// normalises its texts in place and the side effects read it.
//
// Texts are UTF-8 and owned by the record. A text the filler does not set
// stays empty; numbers are 32-bit signed (a hub number above 2^31 keeps its
// 32-bit pattern).
#include <cstdint>
#include <string>

#include "utils/owner_types.h"
#include "zavt/u_string.h"

// The owner type of a visitor's event (tpEVTSalvarBd::tipo_usuario).
inline constexpr int32_t kVisitorUserType = OWNER_VISITOR;

struct tpEVTSalvarBd {
  int32_t tipo = 0;            // the hub's event code
  u_string nomecontrolador;    // controller name: field 4 whole (with a person block)
  u_string localvantor;        // where the access happened
  u_string modulo;             // module (reader) name
  u_string midia_tipo_desc;    // description of the credential's type
  u_string texto_aux;          // carried, stored by no road
  u_string md5mod;             // module digest, at most 32 characters
  u_string nome;               // an event without a first name is not stored
  u_string sobrenome;
  u_string veic_marca;
  u_string veic_modelo;
  u_string veic_cor;
  u_string veic_placa;
  u_string cargo;
  u_string localidade;
  u_string depto;
  u_string divisao;
  u_string doc;
  u_string telefone;
  u_string reservado;          // set and read by nobody
  u_string midia_descricao;    // carries "mpid=<person id>" and "mveicid=<vehicle id>"
  int32_t id_foto_rosto = 0;
  int32_t id_foto_doc = 0;
  int32_t id_user_bd = 0;      // owner's database id, 0 when not resolved
  int32_t id_midia_bd = 0;     // credential's database id, 0 when not resolved
  int32_t tipo_usuario = 0;    // kVisitorUserType: a visitor
  int32_t visita_id = 0;       // 0 when the event carries no visit
  u_string datahora;           // database text "YYYY-MM-DD hh:mm:ss"
  int32_t midia_tipo = 0;      // -1 when a CSV line carries none
  int32_t midia_ns32_0 = 0;    // low word of the credential's number
  int32_t midia_ns32_1 = 0;    // high word
  int32_t id_midia_controladora = 0;  // the hub's credential number plus one, 0 absent
  int32_t id_user_controladora = 0;   // the hub's owner number plus one, 0 absent
};

// Results of the event saves besides 0 (stored, already stored, or skipped).
inline constexpr int kEventTooFewFields = 1;
inline constexpr int kEventNoLayout = 7;
inline constexpr int kEventNoPersonName = 2004;
inline constexpr int kEventDatabaseFailure = 40;
// The database refused the event for a value it carries (a text longer than
// its column, a number out of range, a date that is not one), or a JSON
// event lacks what it must carry: storing it again would fail the same way,
// so the file it came from is not kept for it.
inline constexpr int kEventRefused = 7;

// What the saves of one events file tell the import that reads it, which
// then logs one line for the whole file instead of one per event: how many
// events were refused and why the first was, and why a database failure
// (40) stopped the file.
struct EventFileReport {
  uint64_t refused = 0;
  std::string firstRefusal;  // "linha 3: NOME INVALIDO"
  std::string failure;       // "linha 7: ERRO: ..."

  // Notes a refused event; `where` names it in the file ("linha 3").
  void Refused(const std::string& where, const std::string& reason) {
    if (refused++ == 0) firstRefusal = where + ": " + reason;
  }
};

// What a side effect of an event returns when the database failed it: 40,
// with `why` in `reason` when the caller asked for it.
inline int SideEffectFailed(std::string* reason, const std::string& why) {
  if (reason != nullptr) *reason = why;
  return kEventDatabaseFailure;
}
