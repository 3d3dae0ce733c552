#pragma once
// What the leading words of one statement of a plain dump say, for the
// checks the restore makes before it sends the statement
// (plain_dump_restore.h).
//
// A restore is one transaction, so a statement that would end it or begin
// another is refused; so is a COPY that reads or writes a file or runs a
// program on the database's host (a superuser's connection runs it as the
// database's system user): the dump's own COPY statements read their data
// from the lines that follow them. And the reader follows the statements
// that change how the connection reads strings, so that it splits the file
// as the database will read it without asking the database.
#include <optional>
#include <string>
#include <vector>

// The words and signs of a statement outside parentheses, quotes and
// comments, in order, as the reader met them: names folded to lower case,
// "'" for a string, "\"" for a quoted name, "$" for a dollar-quoted text,
// any other sign as itself. The first kStatementHeadTokens only.
using StatementHead = std::vector<std::string>;
inline constexpr size_t kStatementHeadTokens = 16;

// The transaction statement `head` is, as the database names it ("COMMIT",
// "START TRANSACTION", "ROLLBACK PREPARED", ...): BEGIN, START
// TRANSACTION, COMMIT, END, ROLLBACK (but not ROLLBACK TO a savepoint,
// which stays inside the transaction), ABORT, PREPARE TRANSACTION and the
// PREPARED and AND CHAIN forms. "" for any other statement.
std::string PLAIN_TransactionStatement(const StatementHead& head);

enum class CopyUse {
  none,       // no COPY
  fromStdin,  // its data follows in the file
  toStdout,   // its data would come back to the reader
  other,      // a file or a program of the database's host, or unreadable here
};
CopyUse PLAIN_CopyUse(const StatementHead& head);

// The reading of strings (standard_conforming_strings) once `head` has run:
// its new value for a SET or RESET of it (`resetValue` for RESET, RESET ALL
// and SET ... DEFAULT); nullopt when the statement does not say.
std::optional<bool> PLAIN_StandardStringsAfter(const StatementHead& head, bool resetValue);
