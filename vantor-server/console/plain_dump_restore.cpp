#include "vantor-server/console/plain_dump_restore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/pg_result.h"
#include "vantor-server/console/plain_dump_statement.h"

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
// The blanks of the database's reading of SQL, apart from the line feed the
// file is split at: a carriage return is a line break to it as well (it
// ends a "--" comment), and a form feed is a blank.
constexpr std::string_view kBlanks = " \t\r\f";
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

// A file read line by line, each line handed over in pieces of at most the
// size the caller asks for: a line of any length costs no more memory than
// one piece.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in), buffer_(kReadChunk) {}

  // The next piece, of at most `maxBytes` bytes, into `piece`; `ended` tells
  // whether it ends its line (the line break is not kept; the file's last
  // line ends with the file). False at the end of the file.
  bool next(std::string& piece, size_t maxBytes, bool& ended) {
    piece.clear();
    ended = false;
    while (piece.size() < maxBytes) {
      if (pos_ == size_ && !refill()) {
        ended = true;
        return !piece.empty();
      }
      const size_t take = std::min(size_ - pos_, maxBytes - piece.size());
      const char* from = buffer_.data() + pos_;
      if (const void* found = std::memchr(from, '\n', take); found != nullptr) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(found) - from);
        piece.append(from, length);
        pos_ += length + 1;
        ended = true;
        return true;
      }
      piece.append(from, take);
      pos_ += take;
    }
    return true;
  }

 private:
  static constexpr size_t kReadChunk = 64 * 1024;

  bool refill() {
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    size_ = static_cast<size_t>(in_.gcount());
    pos_ = 0;
    return size_ > 0;
  }

  std::istream& in_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t size_ = 0;
};

// The restore of one file: read twice, first only to check it (nothing is
// sent), then to send it in one transaction, each statement checked again
// before it goes (the file may have changed in between).
class PlainDumpRunner {
 public:
  PlainDumpRunner(PGconn* conn, std::set<std::string> roles, size_t statementMaxBytes)
      : conn_(conn),
        roles_(std::move(roles)),
        statementMax_(statementMaxBytes),
        resetStandardStrings_(liveStandardStrings()) {}

  PlainRestoreOutcome run(std::istream& in) {
    // A refused file sends nothing: neither the statements before the line
    // that refuses it, nor any other.
    if (!pass(in, false)) return finish();
    if (statements_ == 0) {
      outcome_.reason = "nada para restaurar: o arquivo nao tem nenhum comando SQL";
      return finish();
    }
    in.clear();
    in.seekg(0);
    if (!in) {
      outcome_.reason = "o arquivo nao pode ser lido de novo";
      return finish();
    }
    if (!command("BEGIN")) return finish();
    if (!pass(in, true)) return finish();
    outcome_.ok = command("COMMIT");
    return finish();
  }

 private:
  // Line pieces of COPY data: its rows go to the database as they come,
  // however long a row is.
  static constexpr size_t kCopyPieceBytes = 1024 * 1024;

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

  // The rule the connection reads '...' by now.
  bool liveStandardStrings() const {
    const char* value = PQparameterStatus(conn_, "standard_conforming_strings");
    return value == nullptr || std::string_view(value) != "off";
  }

  // One reading of the whole file; `send`: its statements go to the
  // database.
  bool pass(std::istream& in, bool send) {
    send_ = send;
    line_ = 0;
    statements_ = 0;
    standardStrings_ = resetStandardStrings_;
    clearStatement();
    state_ = Lex::code;
    commentDepth_ = parenDepth_ = 0;
    copying_ = false;
    LineReader reader(in);
    std::string piece;
    bool ended = false;
    bool lineStart = true;
    // A line outside COPY data is read whole, up to one byte over the
    // bound of a statement (it is part of one).
    while (reader.next(piece, copying_ ? kCopyPieceBytes : statementMax_ + 1, ended)) {
      if (lineStart) ++line_;
      const bool ok = copying_ ? copyPiece(piece, lineStart, ended) : sqlLine(piece, ended);
      if (!ok) return false;
      lineStart = ended;
    }
    if (in.bad()) {
      outcome_.reason = "o arquivo nao pode ser lido ate o fim";
      return false;
    }
    if (copying_) {
      outcome_.reason = "o arquivo termina dentro dos dados de um COPY (falta a linha \\.)";
      return false;
    }
    // The database refuses an unterminated comment; with nothing before it
    // in its statement it would never be sent, and what the comment swallowed
    // (a file cut short, a lost "*/") would be left out unseen.
    if (state_ == Lex::blockComment) {
      outcome_.reason = "linha " + std::to_string(commentLine_) +
                        ": o arquivo termina dentro do comentario /* aberto nesta linha (falta o "
                        "*/): o arquivo foi recusado";
      return false;
    }
    // The last statement may lack its ';', as psql would send it too.
    return !hasCode_ || execute();
  }

  bool tooLong() {
    fail("um comando passa de " + std::to_string(statementMax_) +
         " bytes (restore_statement_max_bytes): o arquivo foi recusado");
    return false;
  }

  bool sqlLine(const std::string& text, bool whole) {
    // A NUL ends a statement where the database reads it: what follows
    // would be dropped unseen. It is damage (a copy cut by a power loss is
    // often all zeros), never SQL.
    if (text.find('\0') != std::string::npos) {
      fail("byte nulo (0x00) fora dos dados de um COPY: o arquivo esta danificado e foi "
           "recusado");
      return false;
    }
    if (!whole) return tooLong();
    if (!feed(text)) return false;
    return statement_.size() <= statementMax_ || tooLong();
  }

  bool refuseClientCommand(std::string_view from) {
    std::string word(from.substr(0, std::min(from.find_first_of(kBlanks), kNamedWordBytes)));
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

  // A word or sign of the statement's head (outside parentheses).
  void token(std::string text) {
    if (parenDepth_ == 0 && head_.size() < kStatementHeadTokens) head_.push_back(std::move(text));
  }
  // A string starts: its token gets its text when it ends.
  void stringToken() {
    stringStart_ = parenDepth_ == 0 && head_.size() < kStatementHeadTokens ? code_.size() : kNone;
    token("'");
  }
  void stringEnded() {
    if (stringStart_ == kNone) return;
    // The text between the quotes, when short: enough for a setting's
    // value.
    const size_t length = code_.size() - stringStart_;
    if (length <= kStringTokenBytes + 1)
      head_.back() += lower(std::string_view(code_).substr(stringStart_, length - 1));
    stringStart_ = kNone;
  }

  // A line of the dump outside COPY data: read as the database would, the
  // statements it ends checked (and sent) at once.
  bool feed(const std::string& line) {
    if (!hasCode_ && state_ == Lex::code) {
      const size_t first = line.find_first_not_of(kBlanks);
      if (first != std::string::npos && line[first] == '\\') {
        const std::string_view rest = std::string_view(line).substr(first);
        const std::string_view word = rest.substr(0, rest.find_first_of(kBlanks));
        for (std::string_view frame : kDumpFrameCommands)
          if (word == frame) return true;
        return refuseClientCommand(rest);
      }
    }
    size_t i = 0;
    while (i < line.size()) {
      if (!step(line, i)) return false;
      if (copying_) {
        if (line.find_first_not_of(kBlanks, i) != std::string::npos) {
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
      case Lex::lineComment: {
        // A carriage return ends the comment as the line's end does; it is
        // then a blank of the code.
        const size_t end = std::min(line.find('\r', i), line.size());
        append(std::string_view(line).substr(i, end - i));
        i = end;
        if (i < line.size()) state_ = Lex::code;
        return true;
      }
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
            stringEnded();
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
            stringEnded();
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
      commentLine_ = line_;
      append("/*");
      i += 2;
      return true;
    }
    if (c == '\\') return refuseClientCommand(std::string_view(line).substr(i));
    if (kBlanks.find(static_cast<char>(c)) != std::string_view::npos) {
      append(static_cast<char>(c));
      ++i;
      return true;
    }
    hasCode_ = true;
    if (c == '\'') {
      append('\'');
      ++i;
      state_ = standardStrings_ ? Lex::string : Lex::escapeString;
      stringToken();
      return true;
    }
    if (c == '"') {
      append('"');
      ++i;
      state_ = Lex::identifier;
      token("\"");
      return true;
    }
    if (c == '$' && !afterName) {
      size_t end = i + 1;
      while (end < line.size() && tagChar(static_cast<unsigned char>(line[end]))) ++end;
      const bool tagged = end == i + 1 || nameStart(static_cast<unsigned char>(line[i + 1]));
      if (tagged && end < line.size() && line[end] == '$') {
        tag_ = line.substr(i, end + 1 - i);
        append(tag_);
        token("$");
        i = end + 1;
        state_ = Lex::dollar;
        return true;
      }
    }
    if (nameStart(c) && !afterName) return word(line, i);
    token(std::string(1, static_cast<char>(c)));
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
      state_ = folded == "e"                        ? Lex::escapeString
               : folded == "n" && !standardStrings_ ? Lex::escapeString
                                                    : Lex::string;
      stringToken();
      return true;
    }
    if (folded == "u" && after == '&' && end + 1 < line.size() &&
        (line[end + 1] == '\'' || line[end + 1] == '"')) {
      append(line.substr(i, end + 2 - i));
      state_ = line[end + 1] == '\'' ? Lex::string : Lex::identifier;
      if (state_ == Lex::string)
        stringToken();
      else
        token("\"");
      i = end + 2;
      return true;
    }
    trackFunctionBody(folded);
    token(folded);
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

  // What the statement collected is refused for (the line's reason set),
  // before anything of it is sent.
  bool refused() {
    if (statement_.size() > statementMax_) {
      tooLong();
      return true;
    }
    // The restore's one transaction ends only with the file: a statement
    // that ended it would leave what came before committed and what comes
    // after each on its own (and free to run outside any transaction).
    if (const std::string control = PLAIN_TransactionStatement(head_); !control.empty()) {
      fail("\"" + control +
           "\" encerraria a transacao unica da restauracao: o arquivo foi recusado (um backup "
           "nao controla transacoes)");
      return true;
    }
    // The dump's data follows its COPY in the file; a COPY of a file or a
    // program would run on the database's host as its system user.
    if (PLAIN_CopyUse(head_) == CopyUse::other) {
      fail("um COPY que le ou grava um arquivo ou executa um programa no servidor do banco: o "
           "arquivo foi recusado (um backup so tem COPY ... FROM stdin)");
      return true;
    }
    return false;
  }

  // Checks the statement collected and, in the sending reading, sends it;
  // a COPY ... FROM stdin then takes the lines that follow as its data.
  bool execute() {
    bool ok = !refused();
    if (ok) {
      // What the statement leaves the reading of strings at, before it runs:
      // the connection's must agree once it has.
      if (const auto after = PLAIN_StandardStringsAfter(head_, resetStandardStrings_))
        standardStrings_ = *after;
      ok = !send_ || sendStatement();
    }
    if (ok) {
      ++statements_;
      if (PLAIN_CopyUse(head_) == CopyUse::fromStdin) copying_ = true;
    }
    clearStatement();
    return ok;
  }

  bool sendStatement() {
    const std::string owner = ownerOf(code_);
    const bool known =
        owner.empty() || roles_.count(owner) != 0 ||
        std::find(kOwnerKeywords.begin(), kOwnerKeywords.end(), owner) != kOwnerKeywords.end();
    if (!known) {
      outcome_.missingOwners.insert(owner);
      return true;
    }
    // By the extended protocol, which runs one statement and refuses a
    // text of several: what runs is exactly the statement checked.
    PgResult r(PQexecParams(conn_, statement_.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(r.get());
    const bool copyExpected = PLAIN_CopyUse(head_) == CopyUse::fromStdin;
    if (status == PGRES_COPY_IN && copyExpected) return true;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
      // A failure has the database's message; anything else (data sent
      // back by a COPY ... TO STDOUT) is no part of a restore.
      const std::string message = trimmedMessage(PQerrorMessage(conn_));
      fail(!message.empty() ? message
                            : std::string("resposta inesperada do banco: ") + PQresStatus(status));
      return false;
    }
    return stillInTransaction();
  }

  // After each statement the restore's transaction must still be open, and
  // strings read as this reader reads them: whatever got past the checks
  // and changed either stops the restore before the next statement.
  bool stillInTransaction() {
    if (PQtransactionStatus(conn_) != PQTRANS_INTRANS) {
      fail("o comando encerrou a transacao da restauracao: o arquivo foi recusado");
      return false;
    }
    if (liveStandardStrings() != standardStrings_) {
      fail("o comando mudou a leitura das strings (standard_conforming_strings) de um modo que "
           "a restauracao nao acompanha: o arquivo foi recusado");
      return false;
    }
    return true;
  }

  void clearStatement() {
    statement_.clear();
    code_.clear();
    head_.clear();
    stringStart_ = kNone;
    hasCode_ = false;
    beginDepth_ = 0;
    wordCount_ = 0;
    leading_.fill('\0');
  }

  // A piece of a line of COPY data; `lineStart`: it starts its line,
  // `ended`: it ends it.
  bool copyPiece(const std::string& piece, bool lineStart, bool ended) {
    std::string_view data(piece);
    if (ended && !data.empty() && data.back() == '\r') data.remove_suffix(1);
    if (lineStart && ended && data == kCopyEnd) {
      copying_ = false;
      return !send_ || endCopy();
    }
    if (!send_) return true;
    if ((!piece.empty() && PQputCopyData(conn_, piece.data(), static_cast<int>(piece.size())) != 1) ||
        (ended && PQputCopyData(conn_, "\n", 1) != 1)) {
      fail(trimmedMessage(PQerrorMessage(conn_)));
      return false;
    }
    return true;
  }

  bool endCopy() {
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
    return ok && stillInTransaction();
  }

  static constexpr size_t kNone = std::string::npos;
  // The most of a string's text a head token keeps, and of a word a
  // refusal names.
  static constexpr size_t kStringTokenBytes = 32;
  static constexpr size_t kNamedWordBytes = 40;

  // Constant after construction.
  PGconn* conn_;
  const std::set<std::string> roles_;
  const size_t statementMax_;
  // How the connection read strings when it started, and so after RESET.
  const bool resetStandardStrings_;

  PlainRestoreOutcome outcome_;
  bool send_ = false;
  size_t line_ = 0;
  size_t statements_ = 0;
  // How strings are read from here on, as the statements before set it.
  bool standardStrings_ = true;

  // The statement being collected, the same without its comments, and its
  // head.
  std::string statement_;
  std::string code_;
  StatementHead head_;
  size_t stringStart_ = kNone;
  bool hasCode_ = false;
  bool copying_ = false;

  Lex state_ = Lex::code;
  std::string tag_;
  int commentDepth_ = 0;
  size_t commentLine_ = 0;  // where the outermost block comment opened
  int parenDepth_ = 0;
  int beginDepth_ = 0;
  size_t wordCount_ = 0;
  std::array<char, 4> leading_{};
};

struct ConnectionClose {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};

}  // namespace

PlainRestoreOutcome BKP_RestorePlainDump(const std::string& connText, const std::string& file,
                                         size_t statementMaxBytes) {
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
  return PlainDumpRunner(conn.get(), std::move(roles), statementMaxBytes).run(in);
}
