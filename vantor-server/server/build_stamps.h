#pragma once
// What this build expects of a client's database, as two stamps. The
// configuration table keeps, in section "sistema", the stamps of the last
// build that brought the database up: "table_version" once the schema check
// and the default access groups have run, "table_index_version" once the
// index check has queued every missing index. A stored stamp that differs in
// any way (older or newer) sends the start-up through that work again.
namespace vantor::build {

inline constexpr char kStampSection[] = "sistema";
inline constexpr char kTableVersionKey[] = "table_version";
inline constexpr char kTableIndexVersionKey[] = "table_index_version";

// The schema (tables, columns, triggers) of this build. A new stamp with
// every change of it, so that a database the last build checked is brought
// up to this one.
inline constexpr char TableVersionStamp[] = "202612181800";
// The index set of this build (tasks/index_definitions.h). A new stamp
// with every change of the set, so that a database the last build checked
// gets the indexes it lacks; and with every change that leaves the index
// tasks an earlier build queued unrunnable (the runner refuses them once,
// and the check queues their indexes again under the new stamp).
inline constexpr char TableIndexVersionStamp[] = "202612182100";

}  // namespace vantor::build
