#pragma once
// The end-to-end invariant between a client's database and its hub, for any
// test that lets synchronisation passes run and settle:
//   - every row in '1' matches a hub record with the same content (a name
//     as the hub holds it: Latin-1, '?' for what Latin-1 cannot hold; a
//     medium enabled as its row says, with its row's numbers, groups and
//     description);
//   - every hub medium of a live row is filed on the hub under the hub id
//     its owner's row holds, and that owner is live;
//   - the hub holds no record that no live row points to;
//   - no two live rows of a table share a hub id;
//   - no hub record belongs to a row on its way off the hub or off it for
//     good ('2', '6', '7', 'D'), nor a medium whose owner's row is;
//   - rows in 'D' or '7' keep no hub id, and no row in 'E', 'D' or '7'
//     points to a record the hub still holds;
//   - nothing live is held back: a medium to send ('0', '5' or null, of a
//     type the hub takes) whose owner holds a hub id and is live, and a
//     user to send ('0', '4', '5' or null) that owns a medium of a type the
//     hub takes and whose last edit was not refused, are on the hub by now.
// A live row is one whose code is not '2', '6', '7', 'D' or 'E'. After a
// settled pass no row is left in '2' or '6'.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hub_records.h"

namespace vantor::test {

// What breaks the invariant, one text per finding; empty when it holds.
std::vector<std::string> SyncInvariantViolations(const std::string& connText,
                                                 const hubsim::HubRecords& hub);

// The group bytes a hub holds for a medium whose `grupos` is `grupos`, as
// the pass sends them: the mark, then one byte per number after the first
// (the first is not sent), a number's low byte, 1 for a slot without a
// group (0 or none).
std::array<uint8_t, 20> HubGroupsOf(const std::string& grupos);

// The findings one per line, for a test's failure message.
std::string JoinedFindings(const std::vector<std::string>& findings);

}  // namespace vantor::test
