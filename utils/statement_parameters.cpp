#include "utils/statement_parameters.h"

#include <array>
#include <cctype>

namespace vantor::db {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool startsName(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool continuesName(char c) { return startsName(c) || isDigit(c) || c == '$'; }

std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Words a value may follow directly: after any other word a literal is a
// typed one (`interval '1 day'`) or not a value at all.
bool valueMayFollow(const std::string& word) {
  static constexpr std::array<std::string_view, 10> kWords{
      "SELECT", "THEN", "ELSE", "WHEN", "AND", "OR", "NOT", "LIKE", "ILIKE", "RETURNING"};
  for (std::string_view w : kWords)
    if (word == w) return true;
  return false;
}

// What the last token was: a sign before a number belongs to the number
// after an operator, a comma, an opening parenthesis or a value keyword,
// and is an operator after a name, a value or a closing parenthesis.
enum class Last { nothing, word, value, punctuation };

class Parameteriser {
 public:
  explicit Parameteriser(std::string_view sql) : sql_(sql) {}

  bool run(ParameterisedStatement& out) {
    while (at_ < sql_.size()) {
      if (!step()) return false;
    }
    out = std::move(result_);
    return true;
  }

 private:
  bool step() {
    const char c = sql_[at_];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      result_.text += c;
      ++at_;
      return true;
    }
    if (c == ';') return onlyEndFollows();
    if (c == '$') return false;  // a parameter or a dollar-quoted string
    if ((c == '-' && next() == '-') || (c == '/' && next() == '*')) return false;
    if (c == '\'') return stringLiteral();
    if (c == '"') return quotedName();
    if (isDigit(c)) return number(at_);
    if (c == '.' && isDigit(next())) return false;
    if ((c == '-' || c == '+') && isDigit(next()) && signBelongsToNumber()) return number(at_ + 1);
    if (startsName(c)) return name();
    result_.text += c;
    last_ = c == ')' ? Last::value : Last::punctuation;
    lastWord_.clear();
    ++at_;
    return true;
  }

  char next() const { return at_ + 1 < sql_.size() ? sql_[at_ + 1] : '\0'; }

  bool signBelongsToNumber() const {
    return last_ == Last::nothing || last_ == Last::punctuation ||
           (last_ == Last::word && valueMayFollow(lastWord_));
  }

  bool onlyEndFollows() {
    for (size_t i = at_; i < sql_.size(); ++i) {
      const char c = sql_[i];
      if (c != ';' && std::isspace(static_cast<unsigned char>(c)) == 0) return false;
    }
    // The trailing semicolon and blanks are dropped: a prepared statement
    // is one statement.
    while (!result_.text.empty() &&
           std::isspace(static_cast<unsigned char>(result_.text.back())) != 0)
      result_.text.pop_back();
    at_ = sql_.size();
    return true;
  }

  bool stringLiteral() {
    if (last_ == Last::word && !valueMayFollow(lastWord_)) return false;
    std::string value;
    size_t i = at_ + 1;
    for (;;) {
      if (i >= sql_.size()) return false;  // never closed
      if (sql_[i] == '\'') {
        if (i + 1 < sql_.size() && sql_[i + 1] == '\'') {
          value += '\'';
          i += 2;
          continue;
        }
        break;
      }
      value += sql_[i++];
    }
    at_ = i + 1;
    return addValue(std::move(value));
  }

  bool quotedName() {
    size_t i = at_ + 1;
    for (;;) {
      if (i >= sql_.size()) return false;
      if (sql_[i] == '"') {
        if (i + 1 < sql_.size() && sql_[i + 1] == '"') {
          i += 2;
          continue;
        }
        break;
      }
      ++i;
    }
    result_.text.append(sql_.substr(at_, i + 1 - at_));
    at_ = i + 1;
    last_ = Last::word;
    lastWord_.clear();
    return true;
  }

  // A number from `from` (its first digit), with the sign at at_ when
  // from is past it.
  bool number(size_t from) {
    size_t i = from;
    while (i < sql_.size() && isDigit(sql_[i])) ++i;
    if (i < sql_.size() && sql_[i] == '.') {
      ++i;
      while (i < sql_.size() && isDigit(sql_[i])) ++i;
    }
    if (i < sql_.size() && (sql_[i] == 'e' || sql_[i] == 'E')) {
      size_t k = i + 1;
      if (k < sql_.size() && (sql_[k] == '+' || sql_[k] == '-')) ++k;
      if (k >= sql_.size() || !isDigit(sql_[k])) return false;
      while (k < sql_.size() && isDigit(sql_[k])) ++k;
      i = k;
    }
    if (i < sql_.size() && (continuesName(sql_[i]) || sql_[i] == '.')) return false;
    std::string value(sql_.substr(at_, i - at_));
    at_ = i;
    return addValue(std::move(value));
  }

  bool name() {
    size_t i = at_;
    while (i < sql_.size() && continuesName(sql_[i])) ++i;
    const std::string_view word = sql_.substr(at_, i - at_);
    const std::string key = upper(word);
    const char after = i < sql_.size() ? sql_[i] : '\0';
    // E'...', B'...', X'...', N'...' and U&'...' are strings of other rules.
    if (after == '\'' || (key == "U" && after == '&')) return false;
    if (key == "BY" && (lastWord_ == "ORDER" || lastWord_ == "GROUP")) return false;
    result_.text.append(word);
    last_ = Last::word;
    lastWord_ = key;
    at_ = i;
    return true;
  }

  bool addValue(std::string value) {
    result_.values.push_back(std::move(value));
    result_.text += '$';
    result_.text += std::to_string(result_.values.size());
    last_ = Last::value;
    lastWord_.clear();
    return true;
  }

  std::string_view sql_;
  size_t at_ = 0;
  Last last_ = Last::nothing;
  std::string lastWord_;
  ParameterisedStatement result_;
};

}  // namespace

bool ParameteriseStatement(std::string_view sql, ParameterisedStatement& out) {
  return Parameteriser(sql).run(out);
}

}  // namespace vantor::db
