/*
 * Adds one contact row, with a single helper building and running the INSERT for both a caller's
 * connection and a temporary one. Numbers are written straight into the statement, while the three
 * texts first pass through SqlLiteral.
 */
#include "utils/vantor_contact.h"

#include <memory>
#include <string>

#include "utils/cBD.h"
#include "zavt/log.h"

namespace {

constexpr const char* kContactAdd = "VANTOR_CONTACT_Add";

int addContact(cBD& db, unsigned int owner, int ownerKind, int kind, int flags,
               const char* name, const char* contact, const char* note) {
  std::string nameLiteral, contactLiteral, noteLiteral;
  // A text that cannot be made a literal ends the call before anything is sent.
  if (db.SqlLiteral(name != nullptr ? name : "", nameLiteral) != cBD::kOk ||
      db.SqlLiteral(contact != nullptr ? contact : "", contactLiteral) != cBD::kOk ||
      db.SqlLiteral(note != nullptr ? note : "", noteLiteral) != cBD::kOk)
    return 1;
  char auditNames[cBD::kDadoPadraoFragmentMax] = "";
  char auditValues[cBD::kDadoPadraoFragmentMax] = "";
  tpDBDadosPadrao audit{};
  // The two fragments close the column list and the value list, so they must name and fill the
  // same columns in the same order.
  db.Inserir_NomeCampos_DadoPadrao_NovoRegistro(auditNames);
  db.Inserir_DadoPadrao_NovoRegistro(auditValues, &audit);
  const std::string sql =
      "INSERT INTO contatos (vid,vtipo,tipo,options,nome,contato,obs," + std::string(auditNames) +
      ") VALUES (" + std::to_string(owner) + "," + std::to_string(ownerKind) + "," +
      std::to_string(kind) + "," + std::to_string(flags) + "," + nameLiteral + "," +
      contactLiteral + "," + noteLiteral + "," + auditValues + ")";
  return db.exec2(sql.c_str()) < 0 ? 1 : 0;
}

}  // namespace

int VANTOR_CONTACT_Add(ZAVT::zavt_vantor& config, cBD* db, unsigned int owner, int ownerKind,
                       int kind, int flags, const char* name, const char* contact,
                       const char* note) {
  // Nothing is logged on this path, as the reason stays readable in the caller's object.
  if (db != nullptr) return addContact(*db, owner, ownerKind, kind, flags, name, contact, note);
  cBD own(config.ConnInfo().c_str(), kContactAdd);
  const int result = addContact(own, owner, ownerKind, kind, flags, name, contact, note);
  // The temporary object takes its error text with it when the function returns, so the reason is
  // logged here.
  if (result != 0)
    LOGE("clienteid: %d %s: contato de %u nao gravado: %s", config.ClientId(), kContactAdd,
         owner, vantor::log::Excerpt(own.GetError()).c_str());
  return result;
}
