#pragma once
// HTTP(S) client of the utility library, on libcurl.
//
// One object keeps one connection open between exchanges (HTTP keep-alive),
// so a caller that talks to the same service again pays no new handshake.
// Calls on one object are serialised by its own lock; objects are
// independent of each other.
//
// TLS peers are always verified (certificate chain and host name); there is
// no way to turn that off. Time-outs are real network time, not the scaled
// time of the time seam: they bound a wait on another machine.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace ZAVT {

struct HttpResponse {
  long status = 0;                                // 0 when no HTTP reply arrived
  std::string body;
  std::map<std::string, std::string> headers;     // names lower-cased
  std::string error;                              // transport error text ("" when a reply arrived)
  // The reply's body grew past the client's bound: the transfer was cut
  // there (status 0, no body).
  bool tooLarge = false;
  // GetToFile only: the file could not be created or written.
  bool fileFailed = false;
  // The request went out, whole or in part, before the exchange ended: a
  // peer that sent no reply may have acted on it all the same. False when
  // it never left (no connection, a failed handshake).
  bool requestSent = false;
  bool answered() const { return status != 0; }
  bool succeeded() const { return status >= 200 && status <= 299; }
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Kept for callers that pick a TLS back end; this build has one, and it
  // always verifies the peer.
  void UseMbedTls();
  // CA certificates (PEM file) that the peer's chain must lead to; "" uses
  // the system's CA store.
  void SetCaFile(const std::string& path);
  // Bound on the whole exchange, connection included (default 30 s).
  void SetTimeoutMs(long ms);
  // Bound on setting up the connection (default 10 s).
  void SetConnectTimeoutMs(long ms);
  // A new connection for every exchange (for measurements).
  void SetForbidReuse(bool forbid);
  // Bound on a reply's body (default kDefaultMaxBodyBytes): a longer one is
  // cut as soon as it passes the bound, so a peer cannot make the program
  // hold (or write) more than that.
  void SetMaxBodyBytes(uint64_t bytes);
  static constexpr uint64_t kDefaultMaxBodyBytes = 64ull * 1024 * 1024;

  // Request headers sent with every later exchange; a name given again (in
  // any letter case) replaces its value. A name or value that holds a line
  // break is refused, so no caller can add a header of its own making.
  void PutHeader(const std::string& name, int value);
  void PutHeader(const std::string& name, const std::string& value);
  void ClearHeaders();

  HttpResponse Get(const std::string& url);
  HttpResponse Post(const std::string& url, const std::string& body,
                    const std::string& contentType);
  HttpResponse Delete(const std::string& url);
  // GET with the body written into the new file `path` (sFile::CreateNew:
  // mode 0600, no link followed) instead of memory. The file is left only
  // for a complete 2xx reply; otherwise it is removed again. The reply's
  // body stays empty.
  HttpResponse GetToFile(const std::string& url, const std::string& path);

  // GET and parse the reply as JSON from outside (json_bounds.h): true with
  // `json` set, or false with `json` null (transport failure, status outside
  // 2xx, a body over the bound, not JSON or nested too deep).
  bool DoGet(const std::string& url, nlohmann::json& json);
  // DELETE: true when the reply is 2xx (a transport failure or any other
  // status is false). The body is not read.
  bool DoDelete(const std::string& url);

 private:
  enum class Method { get, post, del };
  // `fileFd` >= 0: the body goes into that file instead of the reply.
  HttpResponse perform(Method method, const std::string& url, const std::string* body,
                       const std::string* contentType, int fileFd = -1);

  std::mutex mutex_;
  // State below is guarded by mutex_.
  void* curl_ = nullptr;  // CURL easy handle; holds the kept-alive connection
  std::string caFile_;
  long timeoutMs_ = 30000;
  long connectTimeoutMs_ = 10000;
  bool forbidReuse_ = false;
  uint64_t maxBodyBytes_ = kDefaultMaxBodyBytes;
  // Lower-cased name -> (name as given, value).
  std::map<std::string, std::pair<std::string, std::string>> headers_;
};

}  // namespace ZAVT
