#pragma once
// Events from push buttons, line errors and readers not found carry no
// person or credential: the periodic check gives them their own type and
// empties those fields.
class cBD;

// Rewrites event `eventId` of tblvantors through `db` (its connection,
// which it lets go afterwards unless it is lent): its person, vehicle and
// medium texts emptied, its ids and numbers 0, its type `type`, and the
// edit columns filled. Its time and location stay. 0, or 1 with the reason
// in db's error.
int CheckVantorBotEvents_ClearEvent(cBD* db, int eventId, int type);
