#pragma once
// The restore of a plain SQL dump (the text pg_dump writes, which the
// backups' 7-Zip volumes hold): its statements, and the data of its COPY
// statements, sent to the database one by one over the job's own
// connection, all in one transaction. The file is read twice: first only
// to check it, so that a file refused anywhere sends nothing at all; then
// to send it, each statement checked again before it goes.
//
// A plain dump is SQL for the database and nothing else: no client program
// reads it, so none of its lines can run a command, read or write a file of
// this machine or open another connection. The only lines of a client's
// command language pg_dump writes are "\." ending the data of a COPY and
// the "\restrict"/"\unrestrict" pair around the whole dump (which forbid
// every other such command); the first ends the data, the others are
// skipped. A backslash anywhere else outside quotes, comments and COPY data
// (a psql command: "\!", "\copy", "\i", "\o", "\connect", ...) refuses
// the file.
//
// Refused as well, each at its line (plain_dump_statement.h): a
// transaction statement (the restore's one transaction ends only with the
// file); a COPY other than FROM stdin (or TO stdout), which would read or
// write a file or run a program on the database's host; a NUL byte outside
// COPY data (the database would read the statement only up to it); a
// statement (comments included) over the bound `statementMaxBytes`, which
// keeps the memory of a restore bounded; a file that ends inside a /* */
// comment (the database refuses it, and a comment with no statement before
// it would otherwise hide the rest of the file unsent); and a file with no
// statement at all (an empty copy, zeros, comments only), which restores
// nothing. Each statement runs alone (the extended protocol refuses a text
// of several), and after each the transaction must still be open and
// strings read as the reader reads them, else the restore stops there.
//
// Statements end where the database's own reading ends them: at a ';'
// outside quotes, dollar quotes, comments and parentheses (and outside the
// BEGIN ... END body of a CREATE FUNCTION or PROCEDURE). Strings are read
// by the rule the connection follows at that point of the file (its
// standard_conforming_strings as the file's SET and RESET statements leave
// it), so a dump that changes the rule is read as the database reads it.
#include <cstddef>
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
// `connText`; a statement of more than `statementMaxBytes` bytes refuses
// the file.
PlainRestoreOutcome BKP_RestorePlainDump(const std::string& connText, const std::string& file,
                                         size_t statementMaxBytes);
