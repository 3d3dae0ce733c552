/*
 * Builds complete HTTP replies as text and writes them to a civetweb connection. The senders that
 * announce a Content-Length build the body first, then the head, and pass both to CivetWriteReply,
 * which adds the blank line and decides whether the body goes out. CIVET_SendJson, its Old, Ok and
 * Error forms all end in CIVET_SendJsonStatus, while CIVET_SendJson_POST writes a chunked reply by
 * itself. A writer, where given, supplies extra header lines before the write and is marked as
 * having replied after it.
 */
#include "web/civet_reply.h"

#include <civetweb.h>

#include <cstring>

#include "web/reply_text.h"
#include "web/web_server_utils.h"

namespace ZAVT {

namespace {

// The comparison is exact and case-sensitive. Missing request information or a missing method
// counts as "not HEAD", so the body is then sent.
bool isHeadRequest(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  return ri != nullptr && ri->request_method != nullptr &&
         std::strcmp(ri->request_method, "HEAD") == 0;
}

}  // namespace

void CivetWriteReply(mg_connection* conn, const std::string& head, const std::string& body) {
  if (conn == nullptr) return;
  // One write for the head keeps the reply in as few packets as civetweb
  // allows; the body follows as it is. A HEAD request gets the same head
  // (its Content-Length included) and no body.
  std::string out = head;
  // The last header line already ends in CRLF, so this second CRLF forms the blank line that
  // closes the head. Without it the client would read the body as more headers.
  out += "\r\n";
  mg_write(conn, out.data(), out.size());
  // The method is tested here, after the caller has measured the full body: a HEAD request for a
  // 20-byte body still sees "Content-Length: 20", with no bytes after the head.
  if (!body.empty() && !isHeadRequest(conn)) mg_write(conn, body.data(), body.size());
}

void CivetSendRefusal(mg_connection* conn, const char* status, const std::string& error,
                      const std::string& extraLines) {
  const std::string body =
      ReplyJsonText(nlohmann::json{{"error", error}, {"id", 0}, {"ret", 1}});
  std::string head = "HTTP/1.1 ";
  head += status;
  head += "\r\nConnection: close\r\nServer: ZAVORUM\r\n";
  // Inserted as it stands, so a last line without its own CRLF would run into the content-type
  // line below.
  head += extraLines;
  head += "content-type: application/json; charset=UTF-8\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  CivetWriteReply(conn, head, body);
}

namespace {

// Turns each queued "Name: value" into a full header line by adding CRLF. A null writer gives an
// empty string, so callers append the result without a test.
std::string queuedLines(WebServerUtils* writer) {
  std::string lines;
  if (writer == nullptr) return lines;
  for (const auto& line : writer->QueuedHeaders()) lines += line + "\r\n";
  return lines;
}

void markReplied(WebServerUtils* writer) {
  if (writer != nullptr) writer->MarkReplied();
}

}  // namespace
}  // namespace ZAVT

int CIVET_SendJsonStatus(mg_connection* conn, const char* text, ZAVT::WebServerUtils* writer,
                         const char* status) {
  // The length must be taken from this converted text, not from the input: one malformed byte
  // becomes U+FFFD, which is three bytes in UTF-8, so "ab" plus one bad byte grows from 3 to 5.
  const std::string body = ZAVT::ReplyUtf8(text != nullptr ? text : "");
  std::string head = "HTTP/1.1 ";
  head += status != nullptr ? status : "200 OK";
  head += "\r\nConnection: close\r\nServer: ZAVORUM\r\n";
  head += ZAVT::queuedLines(writer);
  head += "content-type: application/json; charset=UTF-8\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  ZAVT::CivetWriteReply(conn, head, body);
  ZAVT::markReplied(writer);
  return 0;
}

int CIVET_SendJson(mg_connection* conn, const char* text, ZAVT::WebServerUtils* writer) {
  return CIVET_SendJsonStatus(conn, text, writer, "200 OK");
}

int CIVET_SendString(mg_connection* conn, const char* text) {
  const std::string body = ZAVT::ReplyUtf8(text != nullptr ? text : "");
  std::string head =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: ZAVORUM\r\n"
      "Content-type: text/plain; charset=UTF-8\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  ZAVT::CivetWriteReply(conn, head, body);
  return 0;
}

int CIVET_SendJson2(mg_connection* conn, const char* text, ZAVT::WebServerUtils* writer) {
  const std::string body = ZAVT::ReplyUtf8(text != nullptr ? text : "");
  std::string head =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: ZAVORUM\r\n"
      "content-type: application/json; charset=UTF-8\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // The order of differently named header fields carries no meaning in HTTP, so the later place of
  // these lines shows only in the raw bytes.
  head += ZAVT::queuedLines(writer);
  ZAVT::CivetWriteReply(conn, head, body);
  ZAVT::markReplied(writer);
  return 0;
}

int CIVET_SendJson_Old(mg_connection* conn, const nlohmann::ordered_json* builder,
                       const std::string* text, ZAVT::WebServerUtils* writer) {
  (void)builder;
  return CIVET_SendJson(conn, text != nullptr ? text->c_str() : "", writer);
}

int CIVET_SendJSON_Ok(mg_connection* conn, ZAVT::WebServerUtils* writer) {
  // "OK" is the description of result 0 among the server's result texts.
  nlohmann::ordered_json builder;
  // An ordered_json keeps the order of insertion, so these assignments fix the order in the reply;
  // a plain json object would sort the keys to error, id, ret.
  builder["id"] = 0;
  builder["ret"] = 0;
  builder["error"] = "OK";
  const std::string text = ZAVT::ReplyJsonText(builder);
  return CIVET_SendJson_Old(conn, &builder, &text, writer);
}

int CIVET_SendJSON_Error(mg_connection* conn, int code, u_string text,
                         ZAVT::WebServerUtils* writer) {
  nlohmann::json reply = nlohmann::json::array();
  // The HTTP status stays "200 OK"; the failure travels in "ret". Code 5 with text "x" gives
  // [{"error":"x","id":0,"ret":5}].
  reply.push_back({{"error", text}, {"id", 0}, {"ret", code}});
  return CIVET_SendJson(conn, ZAVT::ReplyJsonText(reply).c_str(), writer);
}

int CIVET_SendJson_POST(mg_connection* conn, const nlohmann::ordered_json* builder,
                        const std::string* text) {
  (void)builder;
  if (conn == nullptr) return 0;
  const std::string body = ZAVT::ReplyUtf8(text != nullptr ? *text : std::string());
  const std::string head =
      "HTTP/1.1 200 OK\r\nServer: ZAVORUM\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: application/json; charset=UTF-8\r\n\r\n";
  mg_write(conn, head.data(), head.size());
  // An empty chunk would end the message early; the last chunk does that.
  if (!body.empty()) mg_send_chunk(conn, body.data(), static_cast<unsigned>(body.size()));
  // Sent for an empty body too: this zero-length chunk marks the end of the reply, and without it
  // the client would go on waiting for more.
  mg_send_chunk(conn, "", 0);
  return 0;
}
