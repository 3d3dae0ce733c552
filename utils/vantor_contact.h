#pragma once
// The client library's contacts: telephone numbers, e-mail addresses and
// other ways to reach the owner of a record, as rows of `contatos`.
//
// Like the database initialiser (vantor_bd_init.h), this is the client
// library's operation written as a free function taking the client's
// configuration object first: VANTOR_CONTACT_Add(config, db, ...) where the
// client library would have config.VANTOR_CONTACT_Add(db, ...).
#include "zavt/zavt_vantor.h"

class cBD;

// Adds a contact of kind `kind` (codes of contatos_tipo: 1 residential
// telephone, 3 cellular, 5 e-mail, ...) to the owner `owner` of kind
// `ownerKind` (contatos.vtipo: 0 a unit of tblusuarios), with the notice
// flags `flags` (contatos.options), the owner's name, the contact text and a
// note (null texts count as empty). The texts are stored as they are, as
// escaped literals; the audit columns name the login `db` acts for.
//
// On `db` (its connection, opened if needed), or, when `db` is null, on a
// connection of its own to the client's database. 0 when the row was added;
// 1 when it was not: the reason is in db->GetError(), or, without `db`, in
// the log with the client id.
int VANTOR_CONTACT_Add(ZAVT::zavt_vantor& config, cBD* db, unsigned int owner, int ownerKind,
                       int kind, int flags, const char* name, const char* contact,
                       const char* note);
