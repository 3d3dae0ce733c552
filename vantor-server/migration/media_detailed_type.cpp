// The detailed media type (tipodet) of the media rows that have none. The
// type code leaves open what a registration-only row registers and whether a
// Wiegand reader medium is a tag, a card or a key; the detailed type says it,
// from the type, the registration kind and the type text the clients stored.
#include <cstdio>
#include <string>

#include "platform/media_types.h"
#include "utils/owner_types.h"
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"

namespace {

// Registration kinds (tipocadastro) of registration-only rows.
constexpr int kKindPerson = REGISTERED_PERSON;
constexpr int kKindCar = REGISTERED_CAR;
constexpr int kKindMotorcycle = REGISTERED_MOTORCYCLE;
constexpr int kKindAnimal = REGISTERED_ANIMAL;

// The statement forms; each fills the detailed type and the type, the first
// also the registration kind. Every one touches only rows without a detailed
// type, so a row that has one is never changed. The Wiegand forms compare the
// type text exactly; a null text (older clients never wrote it) counts as
// the empty one, which names none of the six.
constexpr const char* kByKind =
    "update tblmidias set tipodet=%d where tipo=%d and tipocadastro=%d and tipodet isnull";
constexpr const char* kByType = "update tblmidias set tipodet=%d where tipo=%d and tipodet isnull";
constexpr const char* kByRemoteType =
    "update tblmidias set tipodet=%d where tipo=%d  and tipodet isnull";
constexpr const char* kTag =
    "update tblmidias set tipodet=%d where (tipo=%d and (tipo_desc='TAG C/NUMERO' or "
    "tipo_desc='TAG C/LEITOR')) and tipodet isnull";
constexpr const char* kCard =
    "update tblmidias set tipodet=%d where (tipo=%d and (tipo_desc='CARTAO C/NUMERO' or "
    "tipo_desc='CARTAO C/LEITOR')) and tipodet isnull";
// The reader form of the key text is only ever stored abbreviated.
constexpr const char* kKey =
    "update tblmidias set tipodet=%d where (tipo=%d and (tipo_desc='CHAVE C/NUMERO' or "
    "tipo_desc='CHAV.C/LEITOR')) and tipodet isnull";
// Any other text, the empty one and null included.
constexpr const char* kOtherText =
    "update tblmidias set tipodet=%d where (tipo=%d and (COALESCE(tipo_desc,'') NOT IN "
    "('CHAVE C/NUMERO','CHAV.C/LEITOR','TAG C/NUMERO','TAG C/LEITOR','CARTAO C/NUMERO',"
    "'CARTAO C/LEITOR'))) and tipodet isnull";

struct DetailedType {
  const char* form;
  int detailed;
  int type;
  int kind = 0;  // kByKind only
};

// No two rows match one medium.
const DetailedType kDetailedTypes[] = {
    {kByKind, 300, TIPO_MIDIA_SOMENTE_CADASTRO, kKindPerson},
    {kByKind, 301, TIPO_MIDIA_SOMENTE_CADASTRO, kKindCar},
    {kByKind, 302, TIPO_MIDIA_SOMENTE_CADASTRO, kKindMotorcycle},
    {kByKind, 303, TIPO_MIDIA_SOMENTE_CADASTRO, kKindAnimal},
    {kByType, 8, TIPO_MIDIA_TECLADO_K0833H},
    {kByRemoteType, 19, TIPO_MIDIA_HT},
    {kByRemoteType, 20, TIPO_MIDIA_HCS},
    {kByRemoteType, 3, TIPO_MIDIA_ZAV_XT},
    {kTag, 34, TIPO_MIDIA_W26},
    {kCard, 38, TIPO_MIDIA_W26},
    {kKey, 39, TIPO_MIDIA_W26},
    {kOtherText, 42, TIPO_MIDIA_W26},
    {kTag, 45, TIPO_MIDIA_W34},
    {kCard, 49, TIPO_MIDIA_W34},
    {kKey, 50, TIPO_MIDIA_W34},
    {kOtherText, 53, TIPO_MIDIA_W34},
};

// Every statement in one request, so they take effect together or not at
// all.
std::string detailedTypeUpdates() {
  std::string text;
  for (const DetailedType& t : kDetailedTypes) {
    char statement[512];
    std::snprintf(statement, sizeof statement, t.form, t.detailed, t.type, t.kind);
    text += statement;
    text += ";\r\n";
  }
  return text;
}

}  // namespace

int checkMidiaTipoDetalhado(cVantorServer* server) {
  SchemaStep step(*server, "checkMidiaTipoDetalhado");
  if (step.db().exec2("select id,tipo,tipo_desc from tblmidias where tipodet isnull") < 0)
    return step.Fail(__LINE__, step.db().GetError());
  if (step.db().exec2(detailedTypeUpdates().c_str()) < 0)
    return step.Fail(__LINE__, step.db().GetError());
  return 0;
}
