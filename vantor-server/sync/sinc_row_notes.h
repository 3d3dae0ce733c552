#pragma once
// What the synchronisation pass says about one row beyond its status
// records: notes in the log that must not repeat at every pass, and the
// reason a refused row keeps in its sinc_error column.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hub-sdk/kordex_user_commands.h"

// True the first time since the process started that `topic` is noted for
// row `rowId` of `table` of client `clientId`; false every later time. A
// pass that meets the same row again and again (every resynchronisation
// sends it anew) then logs it once. Safe from any thread.
bool SincFirstNoteOfRow(int clientId, const char* table, uint32_t rowId, const char* topic);

// The hub shows a user's texts in Latin-1, and the SDK sends each character
// Latin-1 cannot hold as one '?'. This logs at info level, once per row per
// process start, which columns of the user's row go with '?', so that an
// operator who sees '?' on the hub finds why. Nothing is logged for a record
// whose texts Latin-1 holds. (A medium's description is made by the pass
// itself, "mpid=..." and the like: it never needs a note.)
void SincNoteShownTextSubstitutes(int clientId, uint32_t userId,
                                  const tpKORDEX_SDK_VANTOR_USER& user);

// A refusal reason as every database of the suite can store it (what Latin-1
// cannot hold becomes '?', so the note of a refused row never fails for its
// own text), cut to `maxBytes` without splitting a character.
std::string SincStorableReason(std::string_view reason, size_t maxBytes);
