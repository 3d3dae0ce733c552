#pragma once
// The four queues of the synchronisation pass, each written down once as the
// condition its rows meet. The pass counts a queue and works on it with the
// same text, so a count of zero means there is truly nothing to do and a
// busy count always comes with work.
//
// Each condition reads the tables by their full names, tblusuarios and
// tblmidias, as the queries that use it join them.

// Users to remove from the hub: marked '2' (then deleted) or '6' (then
// kept). Over tblusuarios.
extern const char kSincUsersToRemove[];

// Users to write: in '0', '4', '5' or null, owning a medium the hub may
// hold, and not refused since their last edit (a refusal note names the
// edit time it was made for). Over tblmidias inner join tblusuarios.
extern const char kSincUsersToWrite[];

// Media to remove from the hub: marked '2' or '6'. Over tblmidias.
extern const char kSincMediaToRemove[];

// Media to write: in '0', '5' or null, of a type the hub may hold, whose
// owner holds a hub id, is not on its way off the hub or off it ('2', '6',
// '7', 'D') and is not refused since its last edit: the owner is written
// first, and a credential is never filed under a person being removed.
// Over tblmidias inner join tblusuarios.
extern const char kSincMediaToWrite[];

// A medium whose owner is on its way off the hub or off it ('2', '6', '7',
// 'D'): never written to the hub, and never sent back to the queue by a
// resynchronisation. Over tblmidias.
extern const char kSincOwnerLeftTheHub[];
