#pragma once
// The duplicate hub-id check of a client's users and media.
//
// Two live rows of one table that carry the same hub id address one hub
// record, and media of one type that carry the same number are one
// credential twice. The check repairs both: it takes the hub ids away from
// deleted rows, sends users and media that share a hub id to the hub again,
// and keeps one row of each media number. Before a repair takes a hub id
// from its rows it erases that record on the hub (media before the user
// they are filed under), so the hub never keeps a credential that no row
// knows and that nobody could revoke; a hub that does not confirm the erase
// leaves that group as it was, and the next run tries again.
//
// Runs of one server take turns on `duplicateCheckLock`; from the moment a
// run asks for its turn until it ends, `duplicateCheckRunning` counts it and
// the synchronisation tick does no synchronisation. A run's status records go
// to the "task" channel.
class cBD;
class cVantorServer;

// The check on connections of its own. 0 when every step ran; 40 at the
// first database failure or erase the hub did not confirm (records written,
// `watchRetry` restarted).
int VANTOR_checkMidia_Duplicated_IdController(cVantorServer* server);
// The same on `lender`'s connection, which stays open (null: connections of
// its own).
int VANTOR_checkMidia_Duplicated_IdController(cVantorServer* server, cBD* lender);

// The check itself, without the turn and the running count.
int VANTOR_checkMidia_Duplicated_IdController_01(cVantorServer* server, cBD* lender);

// Media of type `tipo` that share a number (their first encoded word): of
// each set the row edited last stays and is sent to the hub again as a new
// record, the others are deleted (SINC_DELETED). 0 when every set was
// repaired or there was none; 40 at the first failure, after the retry
// pause. On `lender`'s connection when given.
int VANTOR_checkMidia_Duplicated_MediaType(cVantorServer* server, int tipo, cBD* lender);
