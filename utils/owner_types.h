#pragma once
// Who owns a credential, as the suite's clients store it: the type of a
// user row (tblusuarios.tipo) and the registration kind of a media row
// (tblmidias.tipocadastro). The clients write them, so their numbers are
// fixed; this header names each once, beside the synchronisation codes
// (sinc_codes.h), and the code compares against the names, never the
// numbers. (What a contact belongs to, contatos.vtipo, is named with the
// contacts migration, its only reader.)
//
// A number goes into SQL text through OWNER_SQL, as a bare literal:
// "... WHERE tipo=" OWNER_SQL(OWNER_VISITOR) gives "... WHERE tipo=2".

// User types (tblusuarios.tipo) ------------------------------------------------
// A person of the installation: the statistics count them as its units, and
// only persons feed the dynamic-field lists.
#define OWNER_PERSON 1
// A visitor: its media leave the hub when its visit is over, and its media
// rows are deleted once the hub no longer holds them.
#define OWNER_VISITOR 2
// A service provider: counted by the statistics, never synchronised.
#define OWNER_SERVICE_PROVIDER 3
// A unit: synchronised as a person is.
#define OWNER_UNIT 4

// Registration kinds (tblmidias.tipocadastro, named by
// tblac_midia_tipo_cadastro). Vehicles also keep the kinds 5, 6 and 11 the
// clients may have stored.
#define REGISTERED_UNSTATED 0
#define REGISTERED_PERSON 1
#define REGISTERED_CAR 2
#define REGISTERED_MOTORCYCLE 3
#define REGISTERED_ANIMAL 4

// A number as an SQL literal (OWNER_VISITOR becomes "2").
#define OWNER_SQL(number) OWNER_SQL_TEXT_(number)
#define OWNER_SQL_TEXT_(number) #number

// The user types a resynchronisation sends again, as an SQL list to follow
// IN or NOT IN, and as a condition over the row's own `tipo`.
#define OWNER_RESYNCHRONISED_TYPES \
  "(" OWNER_SQL(OWNER_PERSON) "," OWNER_SQL(OWNER_VISITOR) "," OWNER_SQL(OWNER_UNIT) ")"
#define OWNER_IS_RESYNCHRONISED                                            \
  "(tipo=" OWNER_SQL(OWNER_PERSON) " or tipo=" OWNER_SQL(OWNER_VISITOR) " or " \
  "tipo=" OWNER_SQL(OWNER_UNIT) ")"
