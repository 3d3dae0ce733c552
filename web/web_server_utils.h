#pragma once
// The reply writer of one request: reads the request (parameters, headers,
// body) and writes every kind of reply on its connection.
//
// Every reply carries "Server: ZAVORUM" and a UTF-8 body. The envelopes and
// error objects are JSON objects whose members come out in sorted order; the
// two parameter errors keep the order they were built in. Formats given to
// the printf-style writers are the program's own: outside text goes in as an
// argument, never as the format.
#include <cstdarg>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "web/civet_request.h"
#include "zavt/queue_set.h"
#include "zavt/u_string.h"

struct mg_connection;

namespace ZAVT {

// The extra header lines queued for the reply ("Name: value", no line end),
// each at most once, in the order queued.
class WebServerUtilsController {
 public:
  bool InsertIfNotExist(const std::string& line) { return queue_.InsertIfNotExist(line); }
  std::vector<std::string> lines() const { return queue_.items(); }
  // Hands the lines over in queue order and leaves the queue empty.
  std::vector<std::string> TakeAll();

 private:
  sQueueString queue_;
};

class WebServerUtils {
 public:
  WebServerUtils();
  virtual ~WebServerUtils();
  WebServerUtils(const WebServerUtils&) = delete;
  WebServerUtils& operator=(const WebServerUtils&) = delete;

  // Binds the writer to the request's connection (and the connection to this
  // request's body, see civet_request.h). Unbound again by the destructor.
  void BindConnection(mg_connection* conn);
  mg_connection* connection() const { return conn_; }
  // How many bytes of request body the handler takes (0, the start: none;
  // see civet_request.h). Set by the dispatcher before any reader runs.
  void SetBodyLimit(long long bytes) { requestState_.bodyLimit = bytes; }

  // --- request ---
  u_string GetQueryValue(u_string name);
  int GetQueryValueInt(u_string name, int def);
  u_string GetHeaderValue(u_string name);
  // One object {name: value} per request header, in the order received.
  std::vector<nlohmann::json> GetHeaders();
  // The request body; also kept in `postBody`.
  u_string GetPostValue();
  // The raw form body (bodies up to 2 MiB; empty above).
  u_string GetBody();
  // Parse the body into `json`; true when it is NOT valid JSON.
  bool GetPostJson(nlohmann::json& json);
  bool GetBodyJson(nlohmann::json& json);
  // limit = "LIMIT" (10), offset = "OFFSET" (0); returns 0.
  int GetDBLimitOffsetValuesFromQueryString();
  int RemotePort();
  u_string RemoteAddress();
  u_string local_uri();

  // Queues "name: value" for the reply unless that line is queued already.
  // Line breaks are dropped so that a value can never start a header of its
  // own.
  void AddHeader(const char* name, const char* value);
  void AddHeader(const char* name, int value);
  std::vector<std::string> QueuedHeaders() const { return headerQueue_->lines(); }

  // --- replies (each writes one complete reply; results are 0) ---
  int Send(const char* text);
  int Send_Html(const char* text);
  int SendJson(u_string text);
  int SendJson(const char* text);
  int SendJson(nlohmann::json& value, bool unused = false);
  int SendJson(std::map<std::string, nlohmann::json>& value, bool unused = false);
  // With `envelope`: {"count", "data", "error": "", "ret": 0, "total"}; else
  // the bare array.
  int SendJson(std::vector<nlohmann::json>& rows, bool envelope, int total);
  int SendOkWithId(int id);
  int SendOkWithoutData();
  int Send_RESULT_NO_DATA();
  int SendResult(int code);
  int Send_DbError(const char* text);
  int SendError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int SendError(int code, const char* error, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  int SendForbidden(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int SendErrorParameterMissing(u_string name);
  int SendErrorParameterWrongValue(u_string name, u_string value);
  int SendPhoto(u_string path, bool minisize);
  int SendPhoto_Minimize(u_string path, bool minisize, int width, int height);
  int SendFile(u_string path, bool inlineDisposition);
  int SendQrCodeString(u_string svg);
  int Send_FileNotFount(const char* text);

  // True once any reply was written on the connection.
  bool Replied() const { return replied_; }
  void MarkReplied() { replied_ = true; }

  std::string postBody;      // the body as last read by GetPostValue
  int limit = 0;             // from GetDBLimitOffsetValuesFromQueryString
  int offset = 0;
  bool cipherReplies = false;  // reply bodies enciphered (u_string::EnCrypt)

 protected:
  mg_connection* conn_ = nullptr;

 private:
  int sendJsonWithContentType(const char* text, const char* contentType);

  std::unique_ptr<WebServerUtilsController> headerQueue_;
  CivetRequestState requestState_;
  bool replied_ = false;
};

// printf-style text: a 256-byte first try, then the exact size; a format
// that fails gives the format text itself.
std::string WebFormatText(const char* format, va_list args);

}  // namespace ZAVT
