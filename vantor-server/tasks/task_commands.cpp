#include "vantor-server/tasks/task_commands.h"

#include "vantor-server/tasks/index_definitions.h"

namespace {

using vantor::indexes::IndexDefinitionTable;
using vantor::indexes::kIndexDefinitionCount;

constexpr std::string_view kReindexHead = "reindex table ";
constexpr std::string_view kStatementEnd = ";";
constexpr char kQuote = '"';

bool isIndexStatement(std::string_view command) {
  for (int n = 0; n < kIndexDefinitionCount; ++n)
    if (command == IndexDefinitionTable[n].statement) return true;
  return false;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A name PostgreSQL reads unquoted as one identifier.
bool isPlainName(std::string_view name) {
  if (name.empty() || !isLetter(name.front())) return false;
  for (char c : name)
    if (!isLetter(c) && !isDigit(c)) return false;
  return true;
}

// A quoted identifier that names something: '"', then at least one
// character, every '"' among them doubled, then '"'; nothing after it.
bool isQuotedName(std::string_view name) {
  if (name.size() < 3 || name.front() != kQuote || name.back() != kQuote) return false;
  const std::string_view inside = name.substr(1, name.size() - 2);
  for (size_t at = 0; at < inside.size(); ++at) {
    if (inside[at] != kQuote) continue;
    if (at + 1 == inside.size() || inside[at + 1] != kQuote) return false;
    ++at;
  }
  return true;
}

bool isReindexStatement(std::string_view command) {
  if (command.size() <= kReindexHead.size() + kStatementEnd.size() ||
      command.substr(0, kReindexHead.size()) != kReindexHead ||
      command.substr(command.size() - kStatementEnd.size()) != kStatementEnd)
    return false;
  const std::string_view name = command.substr(
      kReindexHead.size(), command.size() - kReindexHead.size() - kStatementEnd.size());
  return isPlainName(name) || isQuotedName(name);
}

}  // namespace

std::string TASK_ReindexStatement(std::string_view table) {
  std::string statement(kReindexHead);
  statement += kQuote;
  for (char c : table) {
    if (c == kQuote) statement += kQuote;
    statement += c;
  }
  statement += kQuote;
  statement += kStatementEnd;
  return statement;
}

bool TASK_IsServerStatement(std::string_view command) {
  return isIndexStatement(command) || isReindexStatement(command);
}
