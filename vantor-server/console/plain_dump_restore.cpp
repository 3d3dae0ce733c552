#include "vantor-server/console/plain_dump_restore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "utils/pg_result.h"

namespace {

using vantor::db::PgResult;

// Where the reader stands in the statement it collects.
enum class Lex {
  code,          // outside any quote or comment
  string,        // '...' with doubled quotes only
  escapeString,  // E'...' (and '...' while standard_conforming_strings is off)
  identifier,    // "..."
  dollar,        // $tag$...$tag$
  lineComment,   // -- to the end of the line
  blockComment,  // /* ... */, nested
};

// The lines of a client's command language pg_dump itself writes around a
// dump: they forbid every other such command, and mean nothing to the
// database.
constexpr std::array<std::string_view, 2> kDumpFrameCommands = {"\\restrict", "\\unrestrict"};
// The line that ends the data of a COPY.
constexpr std::string_view kCopyEnd = "\\.";
// Owners that are no role name but always there.
constexpr std::array<std::string_view, 3> kOwnerKeywords = {"current_user", "session_user",
                                                            "current_role"};

bool asciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// As the database reads names: letters (any byte above ASCII counts as one),
// '_', and after the first also digits and '$'.
bool nameStart(unsigned char c) { return asciiAlpha(c) || c == '_' || c >= 0x80; }
bool nameChar(unsigned char c) { return nameStart(c) || asciiDigit(c) || c == '$'; }
// A dollar quote's tag holds no '$'.
bool tagChar(unsigned char c) { return nameStart(c) || asciiDigit(c); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string trimmedMessage(const char* text) {
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out;
}

// The role an "ALTER ... OWNER TO <role>" statement names (unquoted as the
// database would read it); "" for any other statement. `code` is the
// statement without its comments.
std::string ownerOf(std::string_view code) {
  size_t begin = code.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos || !equalsIgnoreCase(code.substr(begin, 5), "alter"))
    return "";
  size_t end = code.find_last_not_of(" \t\r\n;");
  if (end == std::string_view::npos) return "";
  std::string role;
  size_t before = 0;
  if (code[end] == '"') {
    size_t open = end;
    while (true) {
      open = code.rfind('"', open - 1);
      if (open == std::string_view::npos || open == 0) return "";
      if (code[open - 1] != '"') break;
      --open;  // a doubled quote inside the name
    }
    for (size_t i = open + 1; i < end; ++i) {
      role += code[i];
      if (code[i] == '"') ++i;
    }
    before = open;
  } else {
    size_t start = end + 1;
    while (start > begin && nameChar(static_cast<unsigned char>(code[start - 1]))) --start;
    role = lower(code.substr(start, end + 1 - start));
    before = start;
  }
  // "OWNER TO" right before the name, blanks between.
  std::string_view head = code.substr(0, before);
  const size_t last = head.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos) return "";
  head = head.substr(0, last + 1);
  if (head.size() < 8 || !equalsIgnoreCase(head.substr(head.size() - 2), "to")) return "";
  head = head.substr(0, head.size() - 2);
  const size_t owner = head.find_last_not_of(" \t\r\n");
  if (owner == std::string_view::npos || owner + 1 == head.size() || owner < 4 ||
      !equalsIgnoreCase(head.substr(owner - 4, 5), "owner"))
    return "";
  return role;
}

class PlainDumpRunner {
 public:
  PlainDumpRunner(PGconn* conn, std::set<std::string> roles)
      : conn_(conn), roles_(std::move(roles)) {}

  PlainRestoreOutcome run(std::istream& in) {
    if (!command("BEGIN")) return finish();
    std::string line;
    while (std::getline(in, line)) {
      ++line_;
      if (!(copying_ ? copyLine(line) : feed(line))) return finish();
    }
    if (in.bad()) {
      outcome_.reason = "o arquivo nao pode ser lido ate o fim";
      return finish();
    }
    if (copying_) {
      outcome_.reason = "o arquivo termina dentro dos dados de um COPY (falta a linha \\.)";
      return finish();
    }
    // The last statement may lack its ';', as psql would send it too.
    if (hasCode_ && !execute()) return finish();
    outcome_.ok = command("COMMIT");
    return finish();
  }

 private:
  PlainRestoreOutcome finish() { return std::move(outcome_); }

  void fail(const std::string& why) {
    outcome_.reason = "linha " + std::to_string(line_) + ": " + why;
  }

  bool command(const char* sql) {
    PgResult r(PQexec(conn_, sql));
    if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) return true;
    fail(trimmedMessage(PQerrorMessage(conn_)));
    return false;
  }

  // The rule the connection reads '...' by now (the dump may change it).
  bool standardStrings() const {
    const char* value = PQparameterStatus(conn_, "standard_conforming_strings");
    return value == nullptr || std::string_view(value) != "off";
  }

  bool refuseClientCommand(std::string_view from) {
    std::string word(from.substr(0, from.find_first_of(" \t\r")));
    fail("\"" + word +
         "\" e um comando de programa cliente, nao SQL: o arquivo foi recusado "
         "(uma restauracao executa somente SQL)");
    return false;
  }

  void append(char c) {
    statement_ += c;
    if (state_ != Lex::lineComment && state_ != Lex::blockComment) code_ += c;
  }
  void append(std::string_view text) {
    statement_ += text;
    if (state_ != Lex::lineComment && state_ != Lex::blockComment) code_ += text;
  }

  // A line of the dump outside COPY data: read as the database would, the
  // statements it ends sent at once.
  bool feed(const std::string& line) {
    if (!hasCode_ && state_ == Lex::code) {
      const size_t first = line.find_first_not_of(" \t\r");
      if (first != std::string::npos && line[first] == '\\') {
        const std::string_view rest = std::string_view(line).substr(first);
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r"));
        for (std::string_view frame : kDumpFrameCommands)
          if (word == frame) return true;
        return refuseClientCommand(rest);
      }
    }
    size_t i = 0;
    while (i < line.size()) {
      if (!step(line, i)) return false;
      if (copying_) {
        if (line.find_first_not_of(" \t\r", i) != std::string::npos) {
          fail("texto depois do COPY na mesma linha");
          return false;
        }
        return true;
      }
    }
    append('\n');
    if (state_ == Lex::lineComment) state_ = Lex::code;
    return true;
  }

  // One character (or the token it starts) at `i`; moves `i` past it.
  bool step(const std::string& line, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    switch (state_) {
      case Lex::lineComment:
        append(std::string_view(line).substr(i));
        i = line.size();
        return true;
      case Lex::blockComment:
        if (c == '/' && next == '*') {
          ++commentDepth_;
          append("/*");
          i += 2;
        } else if (c == '*' && next == '/') {
          append("*/");
          i += 2;
          if (--commentDepth_ == 0) state_ = Lex::code;
        } else {
          append(static_cast<char>(c));
          ++i;
        }
        return true;
      case Lex::string:
      case Lex::identifier: {
        const char quote = state_ == Lex::string ? '\'' : '"';
        append(static_cast<char>(c));
        ++i;
        if (c == static_cast<unsigned char>(quote)) {
          if (next == quote) {
            append(quote);
            ++i;
          } else {
            state_ = Lex::code;
          }
        }
        return true;
      }
      case Lex::escapeString:
        append(static_cast<char>(c));
        ++i;
        // A backslash takes the next character with it; at the end of a
        // line, the line break the string then holds.
        if (c == '\\') {
          if (i < line.size()) {
            append(line[i]);
            ++i;
          }
        } else if (c == '\'') {
          if (next == '\'') {
            append('\'');
            ++i;
          } else {
            state_ = Lex::code;
          }
        }
        return true;
      case Lex::dollar: {
        const size_t end = line.find(tag_, i);
        if (end == std::string::npos) {
          append(std::string_view(line).substr(i));
          i = line.size();
        } else {
          append(std::string_view(line).substr(i, end + tag_.size() - i));
          i = end + tag_.size();
          state_ = Lex::code;
        }
        return true;
      }
      case Lex::code:
        return codeStep(line, i);
    }
    return true;
  }

  bool codeStep(const std::string& line, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    // A '$' or a letter that goes on a name (a comment ends one) starts
    // nothing new.
    const bool afterName =
        !statement_.empty() && nameChar(static_cast<unsigned char>(statement_.back()));
    if (c == '-' && next == '-') {
      state_ = Lex::lineComment;
      return true;
    }
    if (c == '/' && next == '*') {
      state_ = Lex::blockComment;
      commentDepth_ = 1;
      append("/*");
      i += 2;
      return true;
    }
    if (c == '\\') return refuseClientCommand(std::string_view(line).substr(i));
    if (c == ' ' || c == '\t' || c == '\r') {
      append(static_cast<char>(c));
      ++i;
      return true;
    }
    hasCode_ = true;
    if (c == '\'') {
      append('\'');
      ++i;
      state_ = standardStrings() ? Lex::string : Lex::escapeString;
      return true;
    }
    if (c == '"') {
      append('"');
      ++i;
      state_ = Lex::identifier;
      return true;
    }
    if (c == '$' && !afterName) {
      size_t end = i + 1;
      while (end < line.size() && tagChar(static_cast<unsigned char>(line[end]))) ++end;
      const bool tagged = end == i + 1 || nameStart(static_cast<unsigned char>(line[i + 1]));
      if (tagged && end < line.size() && line[end] == '$') {
        tag_ = line.substr(i, end + 1 - i);
        append(tag_);
        i = end + 1;
        state_ = Lex::dollar;
        return true;
      }
    }
    if (nameStart(c) && !afterName) return word(line, i);
    if (c == '(') ++parenDepth_;
    if (c == ')' && parenDepth_ > 0) --parenDepth_;
    append(static_cast<char>(c));
    ++i;
    if (c == ';' && parenDepth_ == 0 && beginDepth_ == 0) return execute();
    return true;
  }

  // A name, with what it says for the reading: E'...', B'...', X'...',
  // N'...', U&'...', U&"...", and the BEGIN ... END of a function body.
  bool word(const std::string& line, size_t& i) {
    size_t end = i;
    while (end < line.size() && nameChar(static_cast<unsigned char>(line[end]))) ++end;
    const std::string name = line.substr(i, end - i);
    const std::string folded = lower(name);
    const char after = end < line.size() ? line[end] : '\0';
    if (after == '\'' && folded.size() == 1 &&
        std::string_view("ebxn").find(folded[0]) != std::string_view::npos) {
      append(name + "'");
      i = end + 1;
      state_ = folded == "e"                         ? Lex::escapeString
               : folded == "n" && !standardStrings() ? Lex::escapeString
                                                     : Lex::string;
      return true;
    }
    if (folded == "u" && after == '&' && end + 1 < line.size() &&
        (line[end + 1] == '\'' || line[end + 1] == '"')) {
      append(line.substr(i, end + 2 - i));
      state_ = line[end + 1] == '\'' ? Lex::string : Lex::identifier;
      i = end + 2;
      return true;
    }
    trackFunctionBody(folded);
    append(name);
    i = end;
    return true;
  }

  // psql's reading of a SQL-standard function body: in CREATE [OR REPLACE]
  // FUNCTION/PROCEDURE, a ';' between BEGIN and its END (CASE ... END
  // counted inside it) does not end the statement.
  void trackFunctionBody(const std::string& folded) {
    if (wordCount_ < leading_.size() &&
        (folded == "create" || folded == "function" || folded == "procedure" || folded == "or" ||
         folded == "replace"))
      leading_[wordCount_] = folded[0];
    ++wordCount_;
    const bool routine =
        leading_[0] == 'c' &&
        (leading_[1] == 'f' || leading_[1] == 'p' ||
         (leading_[1] == 'o' && leading_[2] == 'r' && (leading_[3] == 'f' || leading_[3] == 'p')));
    if (!routine || parenDepth_ != 0) return;
    if (folded == "begin") {
      ++beginDepth_;
    } else if (folded == "case") {
      if (beginDepth_ >= 1) ++beginDepth_;
    } else if (folded == "end") {
      if (beginDepth_ > 0) --beginDepth_;
    }
  }

  // Sends the statement collected; a COPY ... FROM stdin then takes the
  // lines that follow as its data.
  bool execute() {
    const std::string owner = ownerOf(code_);
    const bool known =
        owner.empty() || roles_.count(owner) != 0 ||
        std::find(kOwnerKeywords.begin(), kOwnerKeywords.end(), owner) != kOwnerKeywords.end();
    bool ok = true;
    if (!known) {
      outcome_.missingOwners.insert(owner);
    } else {
      PgResult r(PQexec(conn_, statement_.c_str()));
      switch (PQresultStatus(r.get())) {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
        case PGRES_EMPTY_QUERY:
          break;
        case PGRES_COPY_IN:
          copying_ = true;
          break;
        default: {
          // A failure has the database's message; anything else (data sent
          // back by a COPY ... TO STDOUT) is no part of a restore.
          const std::string message = trimmedMessage(PQerrorMessage(conn_));
          fail(!message.empty() ? message
                                : std::string("resposta inesperada do banco: ") +
                                      PQresStatus(PQresultStatus(r.get())));
          ok = false;
        }
      }
    }
    statement_.clear();
    code_.clear();
    hasCode_ = false;
    beginDepth_ = 0;
    wordCount_ = 0;
    leading_.fill('\0');
    return ok;
  }

  bool copyLine(const std::string& line) {
    std::string_view data(line);
    if (!data.empty() && data.back() == '\r') data.remove_suffix(1);
    if (data == kCopyEnd) {
      copying_ = false;
      if (PQputCopyEnd(conn_, nullptr) != 1) {
        fail(trimmedMessage(PQerrorMessage(conn_)));
        return false;
      }
      bool ok = true;
      while (PGresult* result = PQgetResult(conn_)) {
        PgResult r(result);
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && ok) {
          fail(trimmedMessage(PQresultErrorMessage(r.get())));
          ok = false;
        }
      }
      return ok;
    }
    const std::string row = line + "\n";
    if (PQputCopyData(conn_, row.data(), static_cast<int>(row.size())) != 1) {
      fail(trimmedMessage(PQerrorMessage(conn_)));
      return false;
    }
    return true;
  }

  PGconn* conn_;
  const std::set<std::string> roles_;
  PlainRestoreOutcome outcome_;
  size_t line_ = 0;

  // The statement being collected, and the same without its comments.
  std::string statement_;
  std::string code_;
  bool hasCode_ = false;
  bool copying_ = false;

  Lex state_ = Lex::code;
  std::string tag_;
  int commentDepth_ = 0;
  int parenDepth_ = 0;
  int beginDepth_ = 0;
  size_t wordCount_ = 0;
  std::array<char, 4> leading_{};
};

struct ConnectionClose {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};

}  // namespace

PlainRestoreOutcome BKP_RestorePlainDump(const std::string& connText, const std::string& file) {
  PlainRestoreOutcome outcome;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    outcome.reason = file + ": o arquivo nao pode ser lido";
    return outcome;
  }
  std::unique_ptr<PGconn, ConnectionClose> conn(PQconnectdb(connText.c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    outcome.reason =
        "sem conexao com o banco de dados: " + trimmedMessage(PQerrorMessage(conn.get()));
    return outcome;
  }
  std::set<std::string> roles;
  PgResult listed(PQexec(conn.get(), "SELECT rolname FROM pg_roles"));
  if (PQresultStatus(listed.get()) != PGRES_TUPLES_OK) {
    outcome.reason =
        "os papeis do banco nao puderam ser lidos: " + trimmedMessage(PQerrorMessage(conn.get()));
    return outcome;
  }
  for (int row = 0; row < PQntuples(listed.get()); ++row)
    roles.insert(PQgetvalue(listed.get(), row, 0));
  // Closing the connection without COMMIT leaves nothing of a failed run.
  return PlainDumpRunner(conn.get(), std::move(roles)).run(in);
}
