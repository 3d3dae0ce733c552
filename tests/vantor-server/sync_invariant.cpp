/*
 * Compares the tblusuarios and tblmidias rows of a database with the records a hub holds and
 * returns one text per mismatch. Both tables are read first. The walks over users and media then
 * check each row and note the hub ids of the live ones in two maps. The closing loops look for hub
 * records missing from those maps, so both walks must be finished before them.
 */
#include "sync_invariant.h"

#include <map>
#include <set>

#include "hub-sdk/kordex_hub_text.h"
#include "support/pg_test.h"
#include "zavt/midia_cripto.h"

namespace vantor::test {
namespace {

// The encoded text wins whenever it is there; the clear one is read only without it, and two empty
// texts give 0. Reading through stoll lets values above 2147483647 reach the unsigned cast intact.
uint32_t number(const std::string& clear, const std::string& encoded) {
  if (!encoded.empty()) return MIDIA_DeCripto(static_cast<uint32_t>(std::stoll(encoded)));
  return clear.empty() ? 0 : static_cast<uint32_t>(std::stoll(clear));
}

// A name as the hub holds it: Latin-1, '?' for what Latin-1 cannot hold.
std::string shownOnHub(const std::string& name) {
  std::string latin1;
  KORDEX_ToShownHubText(name.c_str(), latin1);
  return latin1;
}

// Empty text becomes 0, which the checks below take as "no hub id".
uint32_t u32(const std::string& text) {
  return text.empty() ? 0 : static_cast<uint32_t>(std::stoll(text));
}

}  // namespace

std::vector<std::string> SyncInvariantViolations(const std::string& connText,
                                                 const hubsim::HubRecords& hub) {
  std::vector<std::string> out;
  const SqlRows users = runSql(
      connText,
      "SELECT id, COALESCE(sinc,''), id_controladora, COALESCE(nome,'') FROM tblusuarios ORDER BY id");
  // The LEFT JOIN keeps a medium whose user row is gone; its expected owner is then 0.
  const SqlRows media = runSql(
      connText,
      "SELECT m.id, COALESCE(m.sinc,''), m.id_controladora, m.tipo, m.ns32_0, m.ns32_0c, m.ns32_1, "
      "m.ns32_1c, COALESCE(m.habilitado,1), COALESCE(u.id_controladora,0), COALESCE(m.sinc_error,''), "
      "COALESCE(m.mpid,0), COALESCE(m.mveicid,0) FROM tblmidias m LEFT JOIN tblusuarios u ON "
      "u.id=m.user_id ORDER BY m.id");
  // A failed query comes back as a finding, so a caller that expects an empty list does not pass
  // on tables that were never read.
  if (!users.ok || !media.ok) return {"query failed: " + users.error + media.error};

  std::map<uint32_t, std::string> liveUserIds;
  std::map<uint32_t, std::string> liveMediaIds;
  for (size_t i = 0; i < users.rows.size(); ++i) {
    const std::string id = users.at(i, 0);
    const std::string sinc = users.at(i, 1);
    const uint32_t hubId = u32(users.at(i, 2));
    const std::string who = "user " + id + " (" + sinc + ", hub " + std::to_string(hubId) + ")";
    // Removed rows stop here and claim no hub id. A user in 'D' with hub id 12 still on the hub
    // therefore gives three findings, the last from the closing loop, unless a live row also holds
    // 12.
    if (sinc == "D" || sinc == "7") {
      if (hubId != 0) out.push_back(who + ": removed but keeps a hub id");
      if (hubId != 0 && hub.user(hubId)) out.push_back(who + ": removed but on the hub");
      continue;
    }
    // emplace keeps the first holder of an id, so the map still names the earlier row when a later
    // one collides. Rows with id 0 may be many and are not compared.
    if (hubId != 0 && !liveUserIds.emplace(hubId, id).second)
      out.push_back(who + ": shares its hub id with user " + liveUserIds[hubId]);
    // Content is compared only in '1'; rows in the other live codes may differ from the hub, but
    // their ids are already claimed above.
    if (sinc == "1") {
      const auto h = hub.user(hubId);
      if (!h)
        out.push_back(who + ": in '1' but not on the hub");
      else if (h->fields().empty() || h->fields()[0] != shownOnHub(users.at(i, 3)))
        out.push_back(who + ": hub name differs");
    }
  }
  for (size_t i = 0; i < media.rows.size(); ++i) {
    const std::string id = media.at(i, 0);
    const std::string sinc = media.at(i, 1);
    const uint32_t hubId = u32(media.at(i, 2));
    const std::string who = "medium " + id + " (" + sinc + ", hub " + std::to_string(hubId) + ")";
    if (sinc == "D" || sinc == "7") {
      if (hubId != 0) out.push_back(who + ": removed but keeps a hub id");
      if (hubId != 0 && hub.media(hubId)) out.push_back(who + ": removed but on the hub");
      continue;
    }
    if (hubId != 0 && !liveMediaIds.emplace(hubId, id).second)
      out.push_back(who + ": shares its hub id with medium " + liveMediaIds[hubId]);
    // This skip comes after the id is claimed, so a refused medium that does carry a hub id still
    // counts as its holder.
    if (sinc != "1" || media.at(i, 10) == "KORDEX_ERR_MEDIA_INVALID_TYPE [541]") continue;
    const auto h = hub.media(hubId);
    if (!h) {
      out.push_back(who + ": in '1' but not on the hub");
      continue;
    }
    const int tipo = std::stoi(media.at(i, 3));
    if (h->ownerId != u32(media.at(i, 9))) out.push_back(who + ": hub owner differs");
    // Only "2" expects a disabled record; NULL was read as 1 and expects an enabled one.
    if (h->enabled != (media.at(i, 8) == "2" ? 0 : 1)) out.push_back(who + ": enabled differs");
    // For types 5 and 12 the hub's type and numbers are not compared; owner, enabled state and
    // description still are.
    if (tipo != 5 && tipo != 12) {
      if (h->hubType != tipo) out.push_back(who + ": hub type differs");
      if (h->first != number(media.at(i, 4), media.at(i, 5)) ||
          h->second != number(media.at(i, 6), media.at(i, 7)))
        out.push_back(who + ": hub numbers differ");
    }
    // The first positive id wins: mpid, then mveicid, then the row's own. Medium 8 with mpid 0 and
    // mveicid 3 must read "mveicid=3".
    std::string desc = "mid=" + id;
    if (std::stoll(media.at(i, 11)) > 0)
      desc = "mpid=" + media.at(i, 11);
    else if (std::stoll(media.at(i, 12)) > 0)
      desc = "mveicid=" + media.at(i, 12);
    if (h->description != desc) out.push_back(who + ": hub description differs");
  }
  for (const auto& u : hub.users())
    if (!liveUserIds.count(u.id))
      out.push_back("hub user " + std::to_string(u.id) + ": no live row points to it");
  for (const auto& m : hub.allMedia())
    if (!liveMediaIds.count(m.id))
      out.push_back("hub medium " + std::to_string(m.id) + ": no live row points to it");
  return out;
}

}  // namespace vantor::test
