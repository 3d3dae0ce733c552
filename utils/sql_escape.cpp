/*
 * Quotes text as an SQL literal or identifier through libpq. Both free functions hand their libpq
 * routine to one helper, which checks the input and copies the result out. The cBD methods supply
 * the connection from Connect and turn the outcome into kOk or kFail.
 */
#include "utils/sql_escape.h"

#include "utils/cBD.h"

namespace vantor::sql {
namespace {

using EscapeFn = char* (*)(PGconn*, const char*, size_t);

bool escape(EscapeFn fn, PGconn* conn, std::string_view text, std::string& out,
            std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (conn == nullptr) return fail("sem conexão com o banco de dados");
  // libpq stops at a zero byte: the rest of the value would be dropped
  // without a word.
  if (text.find('\0') != std::string_view::npos) return fail("texto com byte zero");
  // The length goes along because a string_view need not end in a zero byte.
  char* escaped = fn(conn, text.data(), text.size());
  if (escaped == nullptr) return fail(PQerrorMessage(conn));
  out.assign(escaped);
  // libpq allocated this buffer, so it is freed here after the copy; every failure returns
  // earlier, with `out` untouched.
  PQfreemem(escaped);
  return true;
}

}  // namespace

bool EscapeLiteral(PGconn* conn, std::string_view text, std::string& out, std::string* error) {
  return escape(PQescapeLiteral, conn, text, out, error);
}

bool EscapeIdentifier(PGconn* conn, std::string_view text, std::string& out, std::string* error) {
  return escape(PQescapeIdentifier, conn, text, out, error);
}

}  // namespace vantor::sql

int cBD::SqlLiteral(std::string_view text, std::string& out) {
  std::string why;
  if (vantor::sql::EscapeLiteral(Connect(0, 2), text, out, &why)) return kOk;
  // A failed Connect has already said why.
  if (conn_ != nullptr) error_ = why;
  return kFail;
}

int cBD::SqlIdentifier(std::string_view text, std::string& out) {
  std::string why;
  if (vantor::sql::EscapeIdentifier(Connect(0, 2), text, out, &why)) return kOk;
  if (conn_ != nullptr) error_ = why;
  return kFail;
}
