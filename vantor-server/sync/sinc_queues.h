#pragma once
// The four queues of the synchronisation pass, each written down once as the
// condition its rows meet. The pass counts a queue and works on it with the
// same text, so a count of zero means there is truly nothing to do and a
// busy count always comes with work.
//
// Each condition reads the tables by their full names, tblusuarios and
// tblmidias, as the queries that use it join them.
//
// The codes and their sets are named in utils/sinc_codes.h.

// Users to remove from the hub: marked SINC_TO_DELETE or SINC_TO_REMOVE.
// Over tblusuarios.
extern const char kSincUsersToRemove[];

// Users to write: to send, to send again (SINC_RESEND_AFTER_RESYNC,
// SINC_RESEND) or null, owning a medium the hub may hold, and not refused
// since their last edit (a refusal note names the edit time it was made
// for). Over tblmidias inner join tblusuarios.
extern const char kSincUsersToWrite[];

// A user whose last edit the hub refused: the note "RECUSADO [<edit
// time>] ..." holds for that edit only. Over tblusuarios.
extern const char kSincUserRefused[];

// Media to remove from the hub: marked SINC_TO_DELETE or SINC_TO_REMOVE.
// Over tblmidias.
extern const char kSincMediaToRemove[];

// Media to write: to send, to send again (SINC_RESEND) or null, of a type
// the hub may hold, whose owner holds a hub id and is not on its way off the
// hub or off it (SINC_LEFT_THE_HUB_CODES): the owner is written first, and a
// credential is never filed under a person being removed. An owner on the hub whose own last
// edit was refused does not hold its media back: the hub still holds the
// person, and a revoked or changed card must reach it. Over tblmidias inner
// join tblusuarios.
extern const char kSincMediaToWrite[];

// A medium whose owner is on its way off the hub or off it
// (SINC_LEFT_THE_HUB_CODES): never written to the hub, and never sent back
// to the queue by a resynchronisation. Over tblmidias.
extern const char kSincOwnerLeftTheHub[];

// A medium not removed from the hub yet: any code but SINC_DELETED,
// SINC_REMOVED and SINC_REFUSED, and a refused one that still names a hub
// record. A person's removal takes these with it. Over tblmidias.
extern const char kSincMediaNotRemoved[];

// Sends to removal (SINC_TO_DELETE) every medium whose owner has left the
// hub and that is not removed yet nor on its way off: one moved to a person already
// removed is taken off the hub by its own hub id (or, without one, marked
// removed at once) and ends as that person's other media did. Run by every
// pass before it counts, and by the partial resynchronisation.
extern const char kSincRemoveMediaOfOwnersWhoLeft[];
