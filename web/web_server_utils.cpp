/*
 * Gives a handler its view of one request and the ways to answer it. Readers fetch query values,
 * headers and body from the bound connection; the senders build a JSON, HTML or file reply, and
 * several of them share a small envelope of "error", "id" and "ret". BindConnection comes first,
 * since nearly everything works on conn_. Extra headers wait in a queue until a reply takes them,
 * so they must be added before the sender is called. The replied_ flag lets the dispatcher know
 * that no error reply may follow.
 */
#include "web/web_server_utils.h"

#include <civetweb.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "web/civet_reply.h"
#include "web/reply_text.h"
#include "zavt/json_bounds.h"
#include "zavt/log.h"
#include "zavt/settings.h"

namespace ZAVT {

std::vector<std::string> WebServerUtilsController::TakeAll() {
  // Copies before clearing, so each queued header goes into one reply and is not repeated in the
  // next.
  std::vector<std::string> taken = queue_.items();
  queue_.clear();
  return taken;
}

std::string WebFormatText(const char* format, va_list args) {
  if (format == nullptr) return {};
  char buffer[256];
  va_list again;
  // The first vsnprintf uses up `args`, so a second pass needs its own copy, taken beforehand.
  va_copy(again, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string text;
  if (n < 0) {
    // A formatting error yields the raw format, so the reply still carries some text.
    text = format;
  } else if (static_cast<size_t>(n) < sizeof buffer) {
    // vsnprintf returns the length without the terminator: 255 still fits the 256-byte buffer,
    // while 256 goes to the second pass, which allocates 257 bytes and then trims the text to 256.
    text.assign(buffer, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    int m = std::vsnprintf(text.data(), text.size(), format, again);
    if (m < 0) {
      text = format;
    } else {
      text.resize(static_cast<size_t>(m));
    }
  }
  va_end(again);
  return text;
}

namespace {

// Envelope members of the JSON replies; nlohmann's object keeps them in
// sorted order, as the suite's clients have always received them.
nlohmann::json envelope(int id, int ret) {
  return nlohmann::json{{"count", 0}, {"error", ""}, {"id", id}, {"ret", ret}};
}

// Views a u_string as the std::string that the JSON calls take. The reference is good no longer
// than `s`, which for a temporary means the end of the full expression.
const std::string& str(const u_string& s) { return s; }

// A header value must stay on its own line.
std::string oneLine(const char* text) {
  std::string s = text != nullptr ? text : "";
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }),
          s.end());
  return s;
}

std::string fileNameOf(const std::string& path) {
  // Quotes and line breaks would end the header's quoted file name early.
  std::string name = std::filesystem::path(path).filename().string();
  name.erase(std::remove_if(name.begin(), name.end(),
                            [](char c) { return c == '"' || c == '\r' || c == '\n'; }),
             name.end());
  return name;
}

}  // namespace

WebServerUtils::WebServerUtils() : headerQueue_(std::make_unique<WebServerUtilsController>()) {}

WebServerUtils::~WebServerUtils() {
  // The connection holds a pointer to requestState_, a member of this object, so it must be
  // cleared before the member goes away.
  if (conn_ != nullptr) CIVET_BindRequestState(conn_, nullptr);
}

void WebServerUtils::BindConnection(mg_connection* conn) {
  // Moving to another connection first detaches the old one, which would otherwise keep pointing
  // at this object's state. Binding the same connection again is harmless.
  if (conn_ != nullptr && conn_ != conn) CIVET_BindRequestState(conn_, nullptr);
  conn_ = conn;
  CIVET_BindRequestState(conn_, &requestState_);
}

// --- request ---

u_string WebServerUtils::GetQueryValue(u_string name) { return CIVET_GetValue(conn_, name.c_str()); }

int WebServerUtils::GetQueryValueInt(u_string name, int def) {
  u_string value = GetQueryValue(name);
  // The default stands in for an absent or empty value only; any other text goes through ToInt.
  return value.empty() ? def : value.ToInt();
}

u_string WebServerUtils::GetHeaderValue(u_string name) {
  return CIVET_GetHeaderValue(conn_, name.c_str());
}

std::vector<nlohmann::json> WebServerUtils::GetHeaders() {
  std::vector<nlohmann::json> headers;
  const int count = CIVETWEBZAV_GetNumberOfHeader(conn_);
  for (int i = 0; i < count; ++i) {
    char name[1024];
    char value[4096];
    if (CIVETWEBZAV_GetHeader(conn_, i, name, sizeof name, value, sizeof value) != 0) continue;
    if (name[0] == '\0') continue;
    // One object per header, not one object for all, so headers that repeat a name are all kept
    // and their order is preserved.
    headers.push_back(nlohmann::json{{name, value}});
  }
  return headers;
}

u_string WebServerUtils::GetPostValue() {
  // The text is also kept in postBody, which GetPostJson parses afterwards.
  postBody = CIVET_GetPostValue(conn_);
  return u_string(postBody);
}

u_string WebServerUtils::GetBody() {
  if (conn_ == nullptr) return {};
  std::string scratch;
  const std::string& body = CivetRequestBody(conn_, scratch);
  // A body over the limit gives the same empty text as a missing connection, so callers can't tell
  // the two apart.
  return body.size() <= kMaxFormBodyBytes ? u_string(body) : u_string();
}

bool WebServerUtils::GetPostJson(nlohmann::json& json) {
  GetPostValue();
  json = ParseOutsideJson(postBody);
  // True means failure: the parser discarded the text and `json` holds no usable value.
  return json.is_discarded();
}

// Same inverted result as GetPostJson, but postBody is left as it was.
bool WebServerUtils::GetBodyJson(nlohmann::json& json) {
  json = ParseOutsideJson(str(CIVET_GetPostValue(conn_)));
  return json.is_discarded();
}

int WebServerUtils::GetDBLimitOffsetValuesFromQueryString() {
  // A query of "LIMIT=25" alone gives limit 25 and offset 0; with neither value the page is the
  // first 10 rows.
  limit = GetQueryValueInt("LIMIT", 10);
  offset = GetQueryValueInt("OFFSET", 0);
  return 0;
}

int WebServerUtils::RemotePort() { return CIVETWEBZAV_RemotePort(conn_); }

u_string WebServerUtils::RemoteAddress() { return CIVETWEBZAV_RemoteAddress(conn_); }

u_string WebServerUtils::local_uri() {
  const mg_request_info* ri = conn_ != nullptr ? mg_get_request_info(conn_) : nullptr;
  return ri != nullptr ? u_string(ri->local_uri) : u_string();
}

void WebServerUtils::AddHeader(const char* name, const char* value) {
  headerQueue_->InsertIfNotExist(oneLine(name) + ": " + oneLine(value));
}

void WebServerUtils::AddHeader(const char* name, int value) {
  AddHeader(name, std::to_string(value).c_str());
}

// --- replies ---

int WebServerUtils::sendJsonWithContentType(const char* text, const char* contentType) {
  // The order of steps matters: the text is made UTF-8 before it is enciphered, the cipher header
  // is queued before TakeAll empties the queue, and the length is taken from the final bytes.
  // `contentType` is a whole header line without its line break. The 0 returned is not a hook
  // result: a hook that passed it on would tell civetweb that the request is unanswered.
  std::string body = ReplyUtf8(text != nullptr ? text : "");
  if (cipherReplies) {
    AddHeader("ZAVT-Cipher", "true");
    u_string enciphered(body);
    enciphered.EnCrypt();
    body = enciphered;
  }
  std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: ZAVORUM\r\n";
  for (const auto& line : headerQueue_->TakeAll()) head += line + "\r\n";
  head += contentType;
  head += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  CivetWriteReply(conn_, head, body);
  replied_ = true;
  return 0;
}

int WebServerUtils::Send(const char* text) {
  return sendJsonWithContentType(text, "Content-Type: application/json; charset=UTF-8");
}

int WebServerUtils::Send_Html(const char* text) {
  return sendJsonWithContentType(text, "content-type: text/html; charset=UTF-8");
}

int WebServerUtils::SendJson(u_string text) {
  // Enciphers here because CIVET_SendJson is given finished text; the overloads that end in Send
  // must not do so, as Send enciphers for itself.
  if (cipherReplies) text.EnCrypt();
  return CIVET_SendJson(conn_, text.c_str(), this);
}

int WebServerUtils::SendJson(const char* text) { return SendJson(u_string(text)); }

int WebServerUtils::SendJson(nlohmann::json& value, bool) {
  // Goes through Send, so the queued headers and the cipher step are applied there, once.
  return Send(ReplyJsonText(value).c_str());
}

int WebServerUtils::SendJson(std::map<std::string, nlohmann::json>& value, bool) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [k, v] : value) object[k] = v;
  return SendJson(u_string(ReplyJsonText(object)));
}

int WebServerUtils::SendJson(std::vector<nlohmann::json>& rows, bool withEnvelope, int total) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& row : rows) array.push_back(row);
  u_string text;
  if (withEnvelope) {
    // "count" is the number of rows in this reply and "total" is the caller's figure: a page of 10
    // rows out of 57 carries count 10 and total 57.
    text = ReplyJsonText(nlohmann::json{{"count", rows.size()},
                                        {"data", std::move(array)},
                                        {"error", ""},
                                        {"ret", 0},
                                        {"total", total}});
  } else {
    text = ReplyJsonText(array);
  }
  if (cipherReplies) {
    text.EnCrypt();
    // CIVET_SendString is not given this object, so the flag has to be set by hand; without it a
    // later exception would bring a second reply.
    replied_ = true;
    return CIVET_SendString(conn_, text.c_str());
  }
  return CIVET_SendJson(conn_, text.c_str(), this);
}

int WebServerUtils::SendOkWithId(int id) {
  return CIVET_SendJson(conn_, ReplyJsonText(envelope(id, 0)).c_str(), this);
}

int WebServerUtils::SendOkWithoutData() { return SendOkWithId(0); }

int WebServerUtils::Send_RESULT_NO_DATA() { return SendResult(6); }

int WebServerUtils::SendResult(int code) {
  // SendResult(6), for example, sends {"count":0,"error":"","id":0,"ret":6}.
  return CIVET_SendJson(conn_, ReplyJsonText(envelope(0, code)).c_str(), this);
}

int WebServerUtils::Send_DbError(const char* text) {
  nlohmann::json reply = envelope(0, 40);
  // "error" holds a fixed text and "errordb" the database's own message, so a client can show the
  // one and keep the other as detail.
  reply["error"] = "Erro relacionado ao banco de dados";
  reply["errordb"] = text != nullptr ? text : "";
  return CIVET_SendJson(conn_, ReplyJsonText(reply).c_str(), this);
}

int WebServerUtils::SendError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = WebFormatText(format, args);
  va_end(args);
  // Unlike the envelope, this reply has no "count"; "ret" is always 1, and the overload with a
  // code is for callers that need another value.
  nlohmann::json reply{{"error", text}, {"id", 0}, {"ret", 1}};
  return CIVET_SendJson(conn_, ReplyJsonText(reply).c_str(), this);
}

int WebServerUtils::SendError(int code, const char* error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = WebFormatText(format, args);
  va_end(args);
  // `error` is sent as it is in "error", while the formatted text goes into "errori"; only
  // `format` takes printf arguments.
  nlohmann::json reply{
      {"error", error != nullptr ? error : ""}, {"errori", text}, {"id", 0}, {"ret", code}};
  return CIVET_SendJson(conn_, ReplyJsonText(reply).c_str(), this);
}

int WebServerUtils::SendForbidden(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = WebFormatText(format, args);
  va_end(args);
  nlohmann::json reply{{"error", text}, {"id", 0}, {"ret", 48}};
  // The refusal shows twice: as HTTP status 403 and as "ret" 48 in the body.
  return CIVET_SendJsonStatus(conn_, ReplyJsonText(reply).c_str(), this, "403 Forbidden");
}

int WebServerUtils::SendErrorParameterMissing(u_string name) {
  // ordered_json keeps the members in the order they are added, where nlohmann::json would sort
  // them; moving these lines changes the reply text.
  nlohmann::ordered_json builder;
  builder["id"] = 0;
  builder["ret"] = 1;
  builder["error"] = "Infome: " + str(name);
  builder["login"] = "";
  builder["nome"] = "";
  builder["key"] = "";
  const std::string text = ReplyJsonText(builder);
  return CIVET_SendJson_Old(conn_, &builder, &text, this);
}

int WebServerUtils::SendErrorParameterWrongValue(u_string name, u_string value) {
  u_string error;
  error.printf("Valor incorreto para: %s valor: %s", name.c_str(), value.c_str());
  nlohmann::ordered_json builder;
  builder["id"] = 0;
  builder["ret"] = 1;
  builder["error"] = str(error);
  builder["login"] = "";
  builder["nome"] = "";
  builder["key"] = "";
  const std::string text = ReplyJsonText(builder);
  return CIVET_SendJson_Old(conn_, &builder, &text, this);
}

int WebServerUtils::SendPhoto(u_string path, bool minisize) {
  LOGI("%s minisize: %d", path.c_str(), minisize ? 1 : 0);
  return SendPhoto_Minimize(path, minisize, 128, 128);
}

int WebServerUtils::SendPhoto_Minimize(u_string path, bool minisize, int width, int height) {
  (void)minisize;
  (void)width;
  (void)height;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string file = path;
  if (!fs::exists(file, ec)) {
    LOGW("Arquivo nao existe: %s", path.c_str());
    file = vantor::Settings::instance().get("no_photo_image");
  } else if (auto size = fs::file_size(file, ec); !ec && size > 511) {
    LOGI("send: %s", path.c_str());
  } else {
    // Photos this small are left over from failed captures.
    LOGW("Arquivo muito pequeno: %s", path.c_str());
    fs::remove(file, ec);
    file = vantor::Settings::instance().get("no_photo_image");
  }
  const std::string header =
      "Content-Disposition: inline; filename=\"ZAVORUM_" + fileNameOf(file) + "\"";
  // With a null MIME type civetweb derives the type from the file's extension. It writes the whole
  // reply itself, so the queued headers are not part of it.
  if (conn_ != nullptr) mg_send_mime_file2(conn_, file.c_str(), nullptr, header.c_str());
  replied_ = true;
  return 0;
}

int WebServerUtils::SendFile(u_string path, bool inlineDisposition) {
  std::string header = inlineDisposition ? "Content-Disposition: inline; filename="
                                         : "Content-Disposition: attachment; filename=";
  // Only the last part of the path reaches the client, so the server's folders stay out of the
  // header.
  header += "\"ZAVORUM_" + fileNameOf(path) + "\"";
  if (conn_ != nullptr) mg_send_mime_file2(conn_, path.c_str(), nullptr, header.c_str());
  replied_ = true;
  return 0;
}

int WebServerUtils::SendQrCodeString(u_string svg) {
  // The length below counts bytes, so it must be taken after the conversion to UTF-8. The head is
  // built here from scratch and leaves queued headers in the queue.
  const std::string body = ReplyUtf8(svg);
  std::string head =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: ZAVORUM\r\n"
      "content-type: image/svg+xml; charset=UTF-8\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  CivetWriteReply(conn_, head, body);
  replied_ = true;
  return 0;
}

int WebServerUtils::Send_FileNotFount(const char* text) {
  std::string body = "O arquivo não existe<br>";
  if (text != nullptr) body += text;
  // Converted after the caller's text is appended, so both parts are covered and Content-Length
  // matches what is sent.
  body = ReplyUtf8(body);
  std::string head =
      "HTTP/1.1 404 Not Found\r\nConnection: close\r\nServer: ZAVORUM\r\n"
      "content-type: text/html; charset=UTF-8\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  CivetWriteReply(conn_, head, body);
  replied_ = true;
  return 0;
}

}  // namespace ZAVT
