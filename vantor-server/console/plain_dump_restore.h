#pragma once
// The restore of a plain SQL dump (the text pg_dump writes, which the
// backups' 7-Zip volumes hold): its statements, and the data of its COPY
// statements, sent to the database one by one over the job's own
// connection, all in one transaction.
//
// A plain dump is SQL for the database and nothing else: no client program
// reads it, so none of its lines can run a command, read or write a file of
// this machine or open another connection. The only lines of a client's
// command language pg_dump writes are "\." ending the data of a COPY and
// the "\restrict"/"\unrestrict" pair around the whole dump (which forbid
// every other such command); the first ends the data, the others are
// skipped. A backslash anywhere else outside quotes, comments and COPY data
// (a psql command: "\!", "\copy", "\i", "\o", "\connect", ...) refuses the
// file before it goes further, and nothing of it stays (the transaction is
// never committed).
//
// Statements end where the database's own reading ends them: at a ';'
// outside quotes, dollar quotes, comments and parentheses (and outside the
// BEGIN ... END body of a CREATE FUNCTION or PROCEDURE). Strings are read
// by the rule the connection follows at that moment (its
// standard_conforming_strings), so a dump that changes the rule is read as
// the database reads it.
#include <set>
#include <string>

struct PlainRestoreOutcome {
  bool ok = false;
  // Why not, with the line of the file where it stopped.
  std::string reason;
  // Roles the dump gives objects to that this cluster does not have: their
  // objects stay with the restoring role (the dump's "ALTER ... OWNER TO"
  // for them is not sent).
  std::set<std::string> missingOwners;
};

// Restores the plain dump `file` into the database of the connection text
// `connText`.
PlainRestoreOutcome BKP_RestorePlainDump(const std::string& connText, const std::string& file);
