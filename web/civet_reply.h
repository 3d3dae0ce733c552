#pragma once
// The raw reply writers: each writes one complete HTTP reply on a civetweb
// connection and returns 0.
//
// Bodies go out as UTF-8 (malformed bytes become U+FFFD) with their exact
// byte length. Where a writer is given, its queued extra header lines are
// written too (and it is marked as having replied).
#include <nlohmann/json.hpp>
#include <string>

#include "zavt/u_string.h"

struct mg_connection;

namespace ZAVT {
class WebServerUtils;
}

// "HTTP/1.1 <status>", "Connection: close", "Server: ZAVORUM", the writer's
// queued lines (left queued), "content-type: application/json;
// charset=UTF-8", "Content-Length", blank line, the body.
int CIVET_SendJsonStatus(mg_connection* conn, const char* text, ZAVT::WebServerUtils* writer,
                         const char* status);
// The same with "200 OK".
int CIVET_SendJson(mg_connection* conn, const char* text, ZAVT::WebServerUtils* writer);
// The text as text/plain, unchanged but for UTF-8 repair.
int CIVET_SendString(mg_connection* conn, const char* text);
// Like CIVET_SendJson with the queued lines after "Content-Length".
int CIVET_SendJson2(mg_connection* conn, const char* text, ZAVT::WebServerUtils* writer);
// CIVET_SendJson of `text`; the builder is not read.
int CIVET_SendJson_Old(mg_connection* conn, const nlohmann::ordered_json* builder,
                       const std::string* text, ZAVT::WebServerUtils* writer);
// {"id": 0, "ret": 0, "error": "OK"} (in that order) through
// CIVET_SendJson_Old.
int CIVET_SendJSON_Ok(mg_connection* conn, ZAVT::WebServerUtils* writer);
// [{"error": text, "id": 0, "ret": code}] through CIVET_SendJson.
int CIVET_SendJSON_Error(mg_connection* conn, int code, u_string text,
                         ZAVT::WebServerUtils* writer);
// The text as one chunk of a chunked reply, then the last chunk.
int CIVET_SendJson_POST(mg_connection* conn, const nlohmann::ordered_json* builder,
                        const std::string* text);

namespace ZAVT {
// Writes `head` (complete header lines, each ending in "\r\n", without the
// blank line), the blank line and `body` (no body for a HEAD request).
void CivetWriteReply(mg_connection* conn, const std::string& head, const std::string& body);
// A refusal with its HTTP status ("405 Method Not Allowed"): the error object
// {"error": error, "id": 0, "ret": 1}, with `extraLines` (complete header
// lines, each ending in "\r\n") in the head.
void CivetSendRefusal(mg_connection* conn, const char* status, const std::string& error,
                      const std::string& extraLines = "");
}  // namespace ZAVT
