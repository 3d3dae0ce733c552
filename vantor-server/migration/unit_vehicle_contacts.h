#pragma once
// The move of the vehicle, telephone and e-mail that older databases keep
// on a unit's own row (tblusuarios) into this build's records: a
// registration-only vehicle medium of the unit and contacts of the unit.
// Nothing in the server runs it; the contacts migration the server runs is
// contacts_migration.h.
#include "zavt/zavt_vantor.h"

class cBD;

// Moves the columns of unit `unit` on `db`, for the client of `config`:
// - a plate (with make, model and colour) becomes a medium of type 255
//   (registration only) and kind 2 (car), unless the unit has a medium of
//   that plate already; the unit's vehicle columns are then emptied;
// - the telephone and the e-mail become contacts (VANTOR_CONTACT_Add),
//   unless the unit has a contact of that text already, and are emptied.
// A text longer than its field (49 bytes for the vehicle's, 255 for the
// telephone and e-mail) is not moved and its column keeps it (logged at
// error). The emptying runs last, in one request with the vehicle's insert,
// so a failure never empties a column whose value was not carried over, and
// a run after a failure adds nothing twice.
//
// Returns 0. A unit that is missing or cannot be read is left alone. Any
// other database or contact failure is a critical error: logged with the
// client id and the reason, recorded, and the process ends with exit code
// -1.
int tblusuarios_veic_contatos(ZAVT::zavt_vantor& config, cBD* db, unsigned int unit);
