#pragma once
// The orphan check's query of the hub user records it may erase
// (cVantorServer::checkOrphanMedia, orphan_media.cpp).
#include <string>

// The hub user records of gone persons whose media have all left the hub:
// each hub user id an orphaned medium remembers (filed under it, or named
// by a write of it in flight, sync/sinc_hub_ids.h) that no orphaned medium
// still on the hub remembers, in order, with the row ids of the orphaned
// media filed under it separated by commas ("" for none).
extern const std::string kOrphanGoneHubUsersQuery;
