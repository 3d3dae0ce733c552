#include "vantor-server/console/plain_dump_statement.h"

#include <array>
#include <string_view>

namespace {

constexpr std::string_view kStandardStrings = "standard_conforming_strings";
// How a string token starts (its text, when short, follows).
constexpr char kStringMark = '\'';

// The token at `i`, "" past the end.
std::string_view headToken(const StatementHead& head, size_t i) {
  return i < head.size() ? std::string_view(head[i]) : std::string_view();
}

// A boolean setting's value as the database reads these words.
std::optional<bool> booleanSetting(std::string_view value) {
  constexpr std::array<std::string_view, 4> on = {"on", "true", "yes", "1"};
  constexpr std::array<std::string_view, 4> off = {"off", "false", "no", "0"};
  for (std::string_view word : on)
    if (value == word) return true;
  for (std::string_view word : off)
    if (value == word) return false;
  return std::nullopt;
}

std::string upperWord(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string PLAIN_TransactionStatement(const StatementHead& head) {
  const std::string_view first = headToken(head, 0), second = headToken(head, 1);
  if (first == "begin" || first == "commit" || first == "end" || first == "abort") {
    // COMMIT PREPARED and the AND CHAIN forms are named with their first
    // word: each ends the transaction all the same.
    return second == "prepared" ? upperWord(first) + " PREPARED" : upperWord(first);
  }
  if ((first == "start" || first == "prepare") && second == "transaction")
    return upperWord(first) + " TRANSACTION";
  if (first == "rollback") {
    // ROLLBACK [WORK | TRANSACTION] TO [SAVEPOINT] name stays inside.
    const size_t to = second == "work" || second == "transaction" ? 2 : 1;
    if (headToken(head, to) == "to") return "";
    return second == "prepared" ? "ROLLBACK PREPARED" : "ROLLBACK";
  }
  return "";
}

CopyUse PLAIN_CopyUse(const StatementHead& head) {
  if (headToken(head, 0) != "copy") return CopyUse::none;
  // FROM and TO are reserved words: the first bare one is the direction
  // (a table named so is quoted, a query is in parentheses).
  for (size_t i = 1; i < head.size(); ++i) {
    if (head[i] == "from") return headToken(head, i + 1) == "stdin" ? CopyUse::fromStdin : CopyUse::other;
    if (head[i] == "to") return headToken(head, i + 1) == "stdout" ? CopyUse::toStdout : CopyUse::other;
  }
  return CopyUse::other;
}

std::optional<bool> PLAIN_StandardStringsAfter(const StatementHead& head, bool resetValue) {
  if (headToken(head, 0) == "reset")
    return headToken(head, 1) == kStandardStrings || headToken(head, 1) == "all" ? std::optional(resetValue)
                                                                   : std::nullopt;
  if (headToken(head, 0) != "set") return std::nullopt;
  size_t i = 1;
  if (headToken(head, i) == "session" || headToken(head, i) == "local") ++i;
  if (headToken(head, i) != kStandardStrings) return std::nullopt;
  ++i;
  if (headToken(head, i) != "to" && headToken(head, i) != "=") return std::nullopt;
  std::string_view value = headToken(head, i + 1);
  if (value == "default") return resetValue;
  if (!value.empty() && value.front() == kStringMark) value.remove_prefix(1);
  return booleanSetting(value);
}
