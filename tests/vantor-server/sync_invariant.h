#pragma once
// The end-to-end invariant between a client's database and its hub, for any
// test that lets synchronisation passes run:
//   - every row in '1' matches a hub record with the same content (a name
//     as the hub holds it: Latin-1, '?' for what Latin-1 cannot hold);
//   - the hub holds no record that no live row points to;
//   - no two live rows share a hub id;
//   - rows in 'D' or '7' are not on the hub (their hub id is cleared).
// A live row is one whose code is neither 'D' nor '7'. Media marked '1' with
// the note of a type the hub does not accept are not on the hub by design
// and are left out.
#include <string>
#include <vector>

#include "hub_records.h"

namespace vantor::test {

// What breaks the invariant, one text per finding; empty when it holds.
std::vector<std::string> SyncInvariantViolations(const std::string& connText,
                                                 const hubsim::HubRecords& hub);

}  // namespace vantor::test
