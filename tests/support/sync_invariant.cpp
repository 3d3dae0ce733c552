/*
 * Compares a database's user and media rows with the hub's records and returns one text per
 * mismatch. The rows are walked first, users and then media, and each walk fills a HubIdHolders
 * with the hub ids its rows hold. The hub's own records are walked last and looked up there, which
 * finds the records that no row accounts for.
 */
#include "support/sync_invariant.h"

#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "hub-sdk/kordex_hub_text.h"
#include "support/pg_test.h"
#include "zavt/midia_cripto.h"

namespace vantor::test {
namespace {

// The encoded column wins when it has text; otherwise the clear one counts, and two empty ones
// give 0. Reading through a 64-bit type lets values above 2147483647 pass, and a negative one
// wraps: "-1" becomes 4294967295.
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

uint32_t u32(const std::string& text) {
  return text.empty() ? 0 : static_cast<uint32_t>(std::stoll(text));
}

// These four groups do not overlap, and '1' and '4' are in none of them, which is why the checks
// below name those two themselves.
bool leaving(const std::string& sinc) { return sinc == "2" || sinc == "6"; }
bool gone(const std::string& sinc) { return sinc == "D" || sinc == "7"; }
bool refused(const std::string& sinc) { return sinc == "E"; }
bool toSend(const std::string& sinc) { return sinc.empty() || sinc == "0" || sinc == "5"; }

// A row as the invariant sees it: who it is, for the findings.
struct Row {
  std::string id;
  std::string sinc;
  uint32_t hubId = 0;
};

// Hub id -> the row that holds it, for the rows of one table still meant to
// be on the hub, and for those on their way off it.
class HubIdHolders {
 public:
  explicit HubIdHolders(std::string kind) : kind_(std::move(kind)) {}

  // The row's findings about its hub id; true when it holds one of its own
  // and is on or leaving the hub, so the caller goes on to compare it.
  bool place(const Row& row, const std::string& who, std::vector<std::string>& out) {
    // A refused row is not entered in the map, so a hub record with its id is later reported as
    // having no live row.
    if (refused(row.sinc)) return false;
    if (gone(row.sinc)) {
      if (row.hubId != 0) out.push_back(who + ": removed but keeps a hub id");
      return false;
    }
    // Only '1' claims to be on the hub already; a row in another code may still wait for its id.
    if (row.hubId == 0) {
      if (row.sinc == "1") out.push_back(who + ": in '1' without a hub id");
      return false;
    }
    // The first row to claim an id keeps it. With rows 3 and 8 both on hub id 40, row 8 is
    // reported as sharing it with row 3 and is not compared any further.
    const auto held = holders_.find(row.hubId);
    if (held != holders_.end()) {
      out.push_back(who + ": shares its hub id with " + kind_ + " " + held->second.id);
      return false;
    }
    // Rows in '2' and '6' are entered too, so that checkHubRecord can tell a record whose row is
    // leaving from one without a row.
    holders_.emplace(row.hubId, row);
    return true;
  }

  // A record the hub holds must belong to a row that is still meant to be
  // there.
  void checkHubRecord(uint32_t hubId, std::vector<std::string>& out) const {
    const std::string who = "hub " + kind_ + " " + std::to_string(hubId);
    const auto held = holders_.find(hubId);
    if (held == holders_.end())
      out.push_back(who + ": no live row points to it");
    else if (leaving(held->second.sinc))
      out.push_back(who + ": its row (" + kind_ + " " + held->second.id + ") is '" +
                    held->second.sinc + "'");
  }

 private:
  std::string kind_;
  std::map<uint32_t, Row> holders_;
};

}  // namespace

std::array<uint8_t, 20> HubGroupsOf(const std::string& grupos) {
  std::array<uint8_t, 20> bytes{};
  bytes[0] = 90;
  std::vector<int> numbers;
  size_t at = 0;
  while (numbers.size() < bytes.size()) {
    const size_t end = grupos.find(';', at);
    // For "7;3;0;300" the numbers are 7, 3, 0 and 300 & 0xFF = 44. The 7 is skipped below, so the
    // result is 90, 3, 1, 44 and then 1 in each slot left. An empty text gives a single 0, hence
    // 90 followed by ones.
    numbers.push_back(std::atoi(grupos.substr(at, end - at).c_str()) & 0xFF);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  for (size_t k = 1; k < bytes.size(); ++k)
    bytes[k] = static_cast<uint8_t>(k < numbers.size() && numbers[k] != 0 ? numbers[k] : 1);
  return bytes;
}

std::vector<std::string> SyncInvariantViolations(const std::string& connText,
                                                 const hubsim::HubRecords& hub) {
  std::vector<std::string> out;
  // A user's last edit refused: the note names the edit time it holds for.
  const SqlRows users = runSql(
      connText,
      "SELECT u.id, COALESCE(u.sinc,''), u.id_controladora, COALESCE(u.nome,''), "
      "COALESCE(u.sinc_error,'') LIKE 'RECUSADO ['||COALESCE(u.data_edicao::text,'')||']%', "
      "EXISTS (SELECT 1 FROM tblmidias m WHERE m.user_id=u.id AND m.tipo<>255) FROM tblusuarios u "
      "ORDER BY u.id");
  // The columns are read by position below, so a change in their order must be carried through the
  // loop. The left join keeps media without a user; their owner's hub id, code and id come out as
  // 0 and empty texts.
  const SqlRows media = runSql(
      connText,
      "SELECT m.id, COALESCE(m.sinc,''), m.id_controladora, m.tipo, m.ns32_0, m.ns32_0c, m.ns32_1, "
      "m.ns32_1c, COALESCE(m.habilitado,1), COALESCE(u.id_controladora,0), COALESCE(u.sinc,''), "
      "COALESCE(m.mpid,0), COALESCE(m.mveicid,0), COALESCE(u.id::text,''), COALESCE(m.grupos,'') "
      "FROM tblmidias m LEFT "
      "JOIN tblusuarios u ON u.id=m.user_id ORDER BY m.id");
  // A failed query is returned as a finding, because an empty list would read as an invariant that
  // holds.
  if (!users.ok || !media.ok) return {"query failed: " + users.error + media.error};

  HubIdHolders userHolders("user");
  HubIdHolders mediaHolders("medium");
  for (size_t i = 0; i < users.rows.size(); ++i) {
    const Row row{users.at(i, 0), users.at(i, 1), u32(users.at(i, 2))};
    const std::string who =
        "user " + row.id + " (" + row.sinc + ", hub " + std::to_string(row.hubId) + ")";
    // This has to come before place(), which returns false for a removed row and so ends the
    // checks on it.
    if (gone(row.sinc) && row.hubId != 0 && hub.user(row.hubId))
      out.push_back(who + ": its hub record is still on the hub");
    // Column 4 is 't' only while the refusal note names the present edit time, so a newer edit
    // makes the user due again. Column 5 is 't' when the user owns a medium of a type other than
    // 255.
    if ((toSend(row.sinc) || row.sinc == "4") && users.at(i, 4) != "t" && users.at(i, 5) == "t")
      out.push_back(who + ": held back: to be sent with a card the hub takes, and not refused");
    if (!userHolders.place(row, who, out)) continue;
    if (row.sinc == "1") {
      const auto h = hub.user(row.hubId);
      if (!h)
        out.push_back(who + ": in '1' but not on the hub");
      else if (h->fields().empty() || h->fields()[0] != shownOnHub(users.at(i, 3)))
        out.push_back(who + ": hub name differs");
    }
  }
  for (size_t i = 0; i < media.rows.size(); ++i) {
    const Row row{media.at(i, 0), media.at(i, 1), u32(media.at(i, 2))};
    const std::string ownerSinc = media.at(i, 10);
    const uint32_t ownerHubId = u32(media.at(i, 9));
    const std::string who =
        "medium " + row.id + " (" + row.sinc + ", hub " + std::to_string(row.hubId) + ")";
    if ((gone(row.sinc) || refused(row.sinc)) && row.hubId != 0 && hub.media(row.hubId))
      out.push_back(who + ": its hub record is still on the hub");
    if (toSend(row.sinc) && media.at(i, 3) != "255" && ownerHubId != 0 && !media.at(i, 13).empty() &&
        !leaving(ownerSinc) && !gone(ownerSinc))
      out.push_back(who + ": held back: its owner (user " + media.at(i, 13) + ") holds hub id " +
                    std::to_string(ownerHubId) + " and is live");
    if (!mediaHolders.place(row, who, out)) continue;
    const auto h = hub.media(row.hubId);
    // A missing hub record is a finding only for '1', further down. The owner is checked in the
    // other codes as well, except for a medium that is itself leaving.
    if (h && !leaving(row.sinc)) {
      // Whatever its code, a medium the hub holds opens doors as the hub
      // user it is filed under: that must be its own owner.
      if (leaving(ownerSinc) || gone(ownerSinc))
        out.push_back(who + ": on the hub while its owner (user " + media.at(i, 13) + ") is '" +
                      ownerSinc + "'");
      else if (h->ownerId != ownerHubId)
        out.push_back(who + ": filed on the hub under user " + std::to_string(h->ownerId) +
                      ", its owner (user " + media.at(i, 13) + ") holds " +
                      std::to_string(ownerHubId));
    }
    // From here on the content is compared, and only for '1', the code that says row and hub
    // agree.
    if (row.sinc != "1") continue;
    if (!h) {
      out.push_back(who + ": in '1' but not on the hub");
      continue;
    }
    const int tipo = std::stoi(media.at(i, 3));
    // Only 2 stands for disabled; null was turned into 1 by the query, and any other value expects
    // an enabled record.
    if (h->enabled != (media.at(i, 8) == "2" ? 0 : 1)) out.push_back(who + ": enabled differs");
    if (h->groups != HubGroupsOf(media.at(i, 14))) out.push_back(who + ": hub groups differ");
    // For types 5 and 12 neither the type nor the numbers are compared, but the groups above and
    // the description below are.
    if (tipo != 5 && tipo != 12) {
      if (h->hubType != tipo) out.push_back(who + ": hub type differs");
      if (h->first != number(media.at(i, 4), media.at(i, 5)) ||
          h->second != number(media.at(i, 6), media.at(i, 7)))
        out.push_back(who + ": hub numbers differ");
    }
    // The first positive id wins: mpid 12 with mveicid 7 expects "mpid=12", and with both at 0 the
    // row's own id is used.
    std::string desc = "mid=" + row.id;
    if (std::stoll(media.at(i, 11)) > 0)
      desc = "mpid=" + media.at(i, 11);
    else if (std::stoll(media.at(i, 12)) > 0)
      desc = "mveicid=" + media.at(i, 12);
    if (h->description != desc) out.push_back(who + ": hub description differs");
  }
  // Both maps must be complete by now, or a record whose row had not been visited yet would be
  // reported as an orphan.
  for (const auto& u : hub.users()) userHolders.checkHubRecord(u.id, out);
  for (const auto& m : hub.allMedia()) mediaHolders.checkHubRecord(m.id, out);
  return out;
}

std::string JoinedFindings(const std::vector<std::string>& findings) {
  std::string out;
  for (const auto& s : findings) out += s + "\n";
  return out;
}

}  // namespace vantor::test
