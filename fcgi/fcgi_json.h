#pragma once
// Replies in JSON for a FastCGI process: the reply writers, the dispatch of
// a request to the handler of its path, the conversion of a query result
// into an array of row objects, and the split of a query string.
//
// Every write goes to the request's output stream as it is. Names and
// values reach a reply only through the JSON library's escaping (a value
// that is not valid UTF-8 is written with U+FFFD in place of what is not),
// so no text from a request or a database can break the document.
#include <fcgiapp.h>
#include <libpq-fe.h>

#include <nlohmann/json.hpp>
#include <string>

class cBD;

// One route: a request path and its handler, which answers the request and
// returns its result. A route table ends with an entry whose handler is
// null.
struct tpFCGI_ROUTE {
  const char* path;
  int (*handler)(FCGX_Request* request);
};

// A query string split into name=value pairs. The texts point into the
// split string, which the split changes in place.
inline constexpr int kQueryFieldsMax = 100;
struct tpQUERY_FIELDS {
  int count = 0;
  char* names[kQueryFieldsMax] = {};
  char* values[kQueryFieldsMax] = {};
};

// The header every reply starts with.
inline constexpr const char* kFcgiJsonHeader = "Content-type: application/json\r\n\r\n";

// Result of u_FCGI_DISPATCH when no route has the request's path, and of
// u_QUERY_GET when no pair has the name.
inline constexpr int kFcgiNoRoute = 1;
inline constexpr int kQueryNameAbsent = 6;

// Reply writers -------------------------------------------------------------
// The header, "[\n", the object {"ret":ret,"retdesc":retdesc} in the JSON
// library's compact form, and "]\n".
void u_SEND_JSON_RET(FCGX_Request* request, int ret, const char* retdesc);
// The header, "[\n", the value in compact form, and "]\n".
void u_SEND_JSON(FCGX_Request* request, const nlohmann::json& value);
// The header alone. 0.
int u_SEND_JSON_HEADER(FCGX_Request* request);

// Dispatch ------------------------------------------------------------------
// The result of the handler of the first route whose path equals the path
// of the request's REQUEST_URI exactly (letter case counts; the query is
// not part of the path; no REQUEST_URI is the empty path), or kFcgiNoRoute.
int u_FCGI_DISPATCH(FCGX_Request* request, const tpFCGI_ROUTE* routes);
// The URI up to its first '?' (all of it without one) into `path`.
void u_GET_URI_PATH(const char* uri, std::string& path);

// Rows ------------------------------------------------------------------------
// Writes the first `rows` rows of `result` (at most its number of rows) as
// "[\n", one object per row, "},\n" after each row but the last, "}\n" after
// the last, then "\n]"; members "name": value, separated by "," with no
// blank. Integer columns (int2, int4, int8, oid) are numbers (a null or
// unreadable cell is 0); every other column is cleaned text (a null cell is
// ""), whole whatever its length. Frees the result. 0.
int u_CONVERT_SEND_JSON(FCGX_Request* request, cBD* db, pg_result* result, int rows);
// The clean-up of a text value, in place: blanks trimmed at both ends, every
// comma among the first `length` bytes made a blank, then only printable
// characters and line characters kept.
void u_CONVERT_CLEAN_TEXT(char* text, int length);
// Appends `text` escaped as the inside of a JSON string.
void u_CONVERT_ESCAPE_TEXT(std::string& buffer, const char* text);
// Append the member "name": "text", the text cleaned first (over its own
// length, or over `size` - 1 bytes of its buffer).
void u_CONVERT_ADD_TEXT(std::string& buffer, const char* name, char* text);
void u_CONVERT_ADD_TEXT_BUF(std::string& buffer, const char* name, char* text, int size);
// Appends the member "name": value.
void u_CONVERT_ADD_INT(std::string& buffer, const char* name, long long value);
// Appends ",".
void u_CONVERT_ADD_COMMA(std::string& buffer);
// Removes, in place, every byte that is a control character other than a
// line feed or a carriage return; returns `text`.
char* u_leaveOnlyPrintedCharsAndLineChars(char* text);

// Query strings -------------------------------------------------------------
// Splits `query` in place at '&' into at most kQueryFieldsMax pairs. A
// pair's name runs to its first '=' (looked for from its second character
// on); the value is what follows. A pair without '=' is a name with an
// empty value. 0.
int u_QUERY_SPLIT(char* query, tpQUERY_FIELDS* fields);
// The value of the first pair whose name equals `name` ignoring letter
// case: 0 with `value` set, or kQueryNameAbsent.
int u_QUERY_GET(const char* name, std::string& value, const tpQUERY_FIELDS* fields);
