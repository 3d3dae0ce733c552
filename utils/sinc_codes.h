#pragma once
// Synchronisation codes: the one-character `sinc` of a user row
// (tblusuarios) and of a media row (tblmidias) says where the row stands
// with the hub. The suite's clients and this server both write them, so
// their letters are fixed; this header names each one once, with what it
// means and who sets it, and the code compares against the names, never
// the letters. The photo rows (tblfotos) use SINC_TO_SEND in the same sense.
//
// A code goes into SQL text through SINC_SQL, as a quoted literal:
// "... SET sinc=" SINC_SQL(SINC_DELETED) gives "... SET sinc='D'". The sets
// of codes the server works with are written once below, as SQL lists to
// follow IN or NOT IN, or as whole SQL expressions.
//
// Only rows whose code is in a queue of the synchronisation pass are ever
// sent or removed (vantor-server/sync/sinc_queues.h); a code outside every
// queue is an end state.

// '0' (or null): to be sent to the hub. Set by the suite's clients, the
// resynchronisation modes, the server start (users SINC_IN_FLIGHT), the
// pass (the media of a user new on the hub), the media write (an owner the
// hub reports missing), the media-validity check and the start-up task
// (users SINC_RESEND_AFTER_RESYNC or SINC_REMOVED).
#define SINC_TO_SEND '0'
// '1': on the hub. Set by the pass once the hub holds the row.
#define SINC_ON_HUB '1'
// '2': to be removed from the hub, then marked SINC_DELETED (a visitor's
// media row is deleted instead). Set by the suite's clients, the user
// removal (every medium of a removed user), a visitor's exit and the
// integrity checks.
#define SINC_TO_DELETE '2'
// '3': a user row that only asks for a full resynchronisation (a marker).
// Written by the suite's clients; deleted by the resynchronisation.
#define SINC_FULL_RESYNC_MARKER '3'
// '4': a user to be sent again; the resynchronisation sets visitors to it.
#define SINC_RESEND_AFTER_RESYNC '4'
// '5': to be sent again. Set by the suite's clients.
#define SINC_RESEND '5'
// '6': to be removed from the hub, the row kept (then SINC_REMOVED). Set
// by the suite's clients and a visitor's exit.
#define SINC_TO_REMOVE '6'
// '7': removed from the hub, the row kept. Set by the pass and the full
// resynchronisation.
#define SINC_REMOVED '7'
// '8': a user row that only asks for a partial resynchronisation (a
// marker). Written by the suite's clients; deleted by the resynchronisation.
#define SINC_PARTIAL_RESYNC_MARKER '8'
// '9': in flight, set outside the server. The server start sets users of
// types 1 and 2 back to SINC_TO_SEND; the resynchronisation treats it as
// SINC_ON_HUB.
#define SINC_IN_FLIGHT '9'
// 'D': deleted from the hub, the row kept for history. Set by the pass,
// the full resynchronisation and the integrity checks.
#define SINC_DELETED 'D'
// 'E': a medium the hub refused for its own content; never sent again
// until someone edits it. Set by the media write.
#define SINC_REFUSED 'E'

// A code as an SQL literal ('0' becomes "'0'").
#define SINC_SQL(code) SINC_SQL_TEXT_(code)
#define SINC_SQL_TEXT_(code) #code

// A code as the number cBD::GetInt reads from its cell: the digit's value
// for '0' to '9'. A letter code and null read as 0.
constexpr int SincCodeNumber(char code) { return code - '0'; }

// A resynchronisation mode, as its marker row's code read as a number: the
// mode the check for requests finds, and the one the configuration table
// keeps (tblconfig, section kSincStateSection, key kSincStateKey) once the
// mode has run to its end, as the server's lastResyncMode does. A pass
// that finds nothing to do stores kNoResyncMode there.
inline constexpr int kResyncPartialMode = SincCodeNumber(SINC_PARTIAL_RESYNC_MARKER);
inline constexpr int kResyncFullMode = SincCodeNumber(SINC_FULL_RESYNC_MARKER);
inline constexpr int kNoResyncMode = 0;
inline constexpr const char* kSincStateSection = "system";
inline constexpr const char* kSincStateKey = "sinc";

// The option word of a row (`sinc_option` of a user or media row, `vagas`
// of a resynchronisation marker): each set bit keeps one of the hub's
// counters when the row is written (or the hub resynchronised) instead of
// starting it again from zero. -1 keeps every one.
inline constexpr int kKeepUserCounter = 1;
inline constexpr int kKeepVacancyCounter = 2;
inline constexpr int kKeepMediaCounter = 4;
inline constexpr int kKeepGroupCounter = 8;
inline constexpr int kKeepSlaveCounter = 16;
inline constexpr int kKeepPassback = 32;
inline constexpr int kKeepEveryCounter = -1;

// The sets of codes, as SQL lists.

// On its way off the hub or off it: a person or credential that has left
// the hub. Never written to the hub, and what belongs to it follows it off.
#define SINC_LEFT_THE_HUB_CODES                                                     \
  "(" SINC_SQL(SINC_TO_DELETE) "," SINC_SQL(SINC_TO_REMOVE) "," SINC_SQL(SINC_REMOVED) \
  "," SINC_SQL(SINC_DELETED) ")"
// To write to the hub: to send or to send again (with null). A medium's
// write queue.
#define SINC_TO_WRITE_CODES "(" SINC_SQL(SINC_TO_SEND) "," SINC_SQL(SINC_RESEND) ")"
// A user's write queue: a user also goes out again after a
// resynchronisation.
#define SINC_USER_TO_WRITE_CODES \
  "(" SINC_SQL(SINC_TO_SEND) "," SINC_SQL(SINC_RESEND_AFTER_RESYNC) "," SINC_SQL(SINC_RESEND) ")"
// Marked to leave the hub: the queues of removals.
#define SINC_TO_LEAVE_THE_HUB_CODES "(" SINC_SQL(SINC_TO_DELETE) "," SINC_SQL(SINC_TO_REMOVE) ")"
// Off the hub for good (deleted or removed): a row in these holds no hub id.
#define SINC_OFF_THE_HUB_CODES "(" SINC_SQL(SINC_DELETED) "," SINC_SQL(SINC_REMOVED) ")"
// Counted as on the hub: on it, or in flight to it.
#define SINC_COUNTED_ON_HUB_CODES "(" SINC_SQL(SINC_ON_HUB) "," SINC_SQL(SINC_IN_FLIGHT) ")"
// Marker rows that ask for a resynchronisation, full or partial.
#define SINC_RESYNC_MARKER_CODES \
  "(" SINC_SQL(SINC_FULL_RESYNC_MARKER) "," SINC_SQL(SINC_PARTIAL_RESYNC_MARKER) ")"
// Meant for the hub: to send, to send again, on it or in flight (null is
// SINC_TO_SEND too; a list holds no null).
#define SINC_MEANT_FOR_THE_HUB_CODES                                             \
  "(" SINC_SQL(SINC_TO_SEND) "," SINC_SQL(SINC_ON_HUB) "," SINC_SQL(SINC_RESEND) \
  "," SINC_SQL(SINC_IN_FLIGHT) ")"
// What a resynchronisation sends again: sent, to send or in flight (with
// null).
#define SINC_RESENT_BY_RESYNC_CODES \
  "(" SINC_SQL(SINC_TO_SEND) "," SINC_SQL(SINC_ON_HUB) "," SINC_SQL(SINC_IN_FLIGHT) ")"
// The same for a person (type 1), whom a resynchronisation also takes from
// SINC_RESEND_AFTER_RESYNC.
#define SINC_PERSON_RESENT_BY_RESYNC_CODES                                      \
  "(" SINC_SQL(SINC_TO_SEND) "," SINC_SQL(SINC_ON_HUB) "," SINC_SQL(SINC_IN_FLIGHT) \
  "," SINC_SQL(SINC_RESEND_AFTER_RESYNC) ")"

// Whole expressions, over the row's own `sinc`.

// The code of a row that goes back to the queue: one counted as on the hub
// becomes SINC_TO_SEND, every other keeps its code. For a row whose hub id
// is dropped (out of range, or of an erased hub).
#define SINC_BACK_TO_THE_QUEUE \
  "CASE WHEN sinc IN " SINC_COUNTED_ON_HUB_CODES " THEN " SINC_SQL(SINC_TO_SEND) " ELSE sinc END"
