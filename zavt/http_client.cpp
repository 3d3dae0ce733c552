/*
 * Runs HTTP and HTTPS exchanges on one libcurl easy handle per client object. The setters only
 * store options under the object's lock; perform() applies them afresh to the handle at every
 * exchange and holds the same lock until it returns. Body bytes pass through onBody into the reply
 * or an open file, and header lines through onHeader into the reply's map. perform() then turns
 * curl's result into a complete reply, or into an error text with status 0. The public calls wrap
 * it with file handling, JSON parsing or a plain yes or no.
 */
#include "zavt/http_client.h"

#include <curl/curl.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "zavt/json_bounds.h"
#include "zavt/log.h"
#include "zavt/s_file.h"

namespace ZAVT {
namespace {

// curl_global_init is not safe to race with itself or with any other curl
// call, so every client goes through this once before its first handle.
void globalInitOnce() {
  static std::once_flag once;
  // A failed initialisation is logged but not tried again: the lambda returns normally, so the
  // flag counts as done.
  std::call_once(once, [] {
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) LOGE("curl_global_init: %s", curl_easy_strerror(rc));
  });
}

std::string lower(std::string s) {
  // The cast matters because std::tolower is undefined for a negative char, which bytes above 0x7F
  // can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool holdsLineBreak(const std::string& s) {
  // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
  // string would end before it. A NUL counts as a break because the header lines go to curl as C
  // strings, which it would cut short.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Where a reply's body goes, and how much of it may come.
struct BodySink {
  std::string* memory = nullptr;  // the reply's body, or
  // When this is 0 or more it wins over memory, which perform() sets in either case.
  int fd = -1;                    // the file it is written to
  uint64_t max = 0;
  uint64_t received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  // Copied at the failed write, since later calls may change errno before perform() builds the
  // error text.
  int writeErrno = 0;
};

// Returning less than it was given makes curl end the transfer at once.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // Checked before anything is stored, so the sink never holds more than max: with max 10 and 8
  // received, a chunk of 3 is refused whole. This also bounds replies that announce no length.
  if (sink->received + n > sink->max) {
    sink->tooLarge = true;
    return 0;
  }
  sink->received += n;
  if (sink->fd >= 0) {
    if (!sFile::WriteAll(sink->fd, data, n)) {
      sink->writeFailed = true;
      sink->writeErrno = errno;
      return 0;
    }
  } else {
    sink->memory->append(data, n);
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  // curl does not end the data with a NUL, so the line is built from its length.
  std::string line(data, size * count);
  // A new status line starts a new reply (after "100 Continue" or a
  // proxy's answer): only the last reply's headers are kept.
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = lower(trim(line.substr(0, colon)));
    if (!name.empty()) (*headers)[name] = trim(line.substr(colon + 1));
  }
  return size * count;
}

// Owns the request's header lines. curl keeps only a pointer to the list, so this object has to
// outlive the transfer.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    // A failed append returns null and leaves the old list intact, so list is replaced only on
    // success; otherwise the earlier lines would leak.
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

}  // namespace

HttpClient::HttpClient() {
  globalInitOnce();
  curl_ = curl_easy_init();
  // The object stays usable without a handle: perform() answers each call with an error instead.
  if (curl_ == nullptr) LOGE("curl_easy_init failed");
}

HttpClient::~HttpClient() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void HttpClient::UseMbedTls() {}

void HttpClient::SetCaFile(const std::string& path) {
  // perform() holds this mutex for a whole exchange, so a setter called meanwhile waits for its
  // end and takes effect from the next one.
  std::lock_guard lock(mutex_);
  caFile_ = path;
}

void HttpClient::SetTimeoutMs(long ms) {
  std::lock_guard lock(mutex_);
  timeoutMs_ = ms;
}

void HttpClient::SetConnectTimeoutMs(long ms) {
  std::lock_guard lock(mutex_);
  connectTimeoutMs_ = ms;
}

void HttpClient::SetForbidReuse(bool forbid) {
  std::lock_guard lock(mutex_);
  forbidReuse_ = forbid;
}

void HttpClient::SetMaxBodyBytes(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  maxBodyBytes_ = bytes;
}

void HttpClient::PutHeader(const std::string& name, int value) {
  PutHeader(name, std::to_string(value));
}

void HttpClient::PutHeader(const std::string& name, const std::string& value) {
  if (name.empty() || name.find(':') != std::string::npos || holdsLineBreak(name) ||
      holdsLineBreak(value)) {
    LOGW("header refused: name or value holds a line break or a colon");
    return;
  }
  std::lock_guard lock(mutex_);
  // Keyed by the lower-cased name, so "X-Id" followed by "x-id" leaves one entry, sent in the
  // later spelling.
  headers_[lower(name)] = {name, value};
}

void HttpClient::ClearHeaders() {
  std::lock_guard lock(mutex_);
  headers_.clear();
}

HttpResponse HttpClient::Get(const std::string& url) {
  // The null body and content type are allowed here because perform() reads them for a POST alone.
  return perform(Method::get, url, nullptr, nullptr);
}

HttpResponse HttpClient::Post(const std::string& url, const std::string& body,
                              const std::string& contentType) {
  return perform(Method::post, url, &body, &contentType);
}

HttpResponse HttpClient::Delete(const std::string& url) {
  return perform(Method::del, url, nullptr, nullptr);
}

HttpResponse HttpClient::GetToFile(const std::string& url, const std::string& path) {
  // The file is created before anything is sent, so a path that cannot be created costs no
  // request.
  const int fd = sFile::CreateNew(path.c_str());
  if (fd < 0) {
    HttpResponse reply;
    reply.fileFailed = true;
    reply.error = "cannot create " + path + ": " + std::strerror(errno);
    return reply;
  }
  HttpResponse reply = perform(Method::get, url, nullptr, nullptr, fd);
  // close() can report a write error that write() did not. An earlier file error is kept, as it
  // names the first cause.
  if (::close(fd) != 0 && !reply.fileFailed) {
    reply.fileFailed = true;
    reply.error = "cannot write " + path + ": " + std::strerror(errno);
  }
  // Both tests are needed: after a failed close the status is still 2xx while fileFailed is set.
  if (!reply.succeeded() || reply.fileFailed) ::unlink(path.c_str());
  return reply;
}

bool HttpClient::DoGet(const std::string& url, nlohmann::json& json) {
  // Cleared first, so every failing return leaves the caller with null rather than an older value.
  json = nullptr;
  HttpResponse reply = Get(url);
  if (!reply.succeeded()) return false;
  auto parsed = ParseOutsideJson(reply.body);
  if (parsed.is_discarded()) return false;
  json = std::move(parsed);
  return true;
}

bool HttpClient::DoDelete(const std::string& url) {
  const HttpResponse reply = Delete(url);
  return reply.answered() && reply.status >= 200 && reply.status <= 299;
}

HttpResponse HttpClient::perform(Method method, const std::string& url, const std::string* body,
                                 const std::string* contentType, int fileFd) {
  HttpResponse reply;
  // Held to the end of the exchange, because an easy handle must not be used by two threads at
  // once.
  std::lock_guard lock(mutex_);
  auto* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr) {
    reply.error = "no HTTP handle";
    return reply;
  }
  // Every exchange starts from the default options; the reset keeps the
  // open connection, so keep-alive still works across calls.
  curl_easy_reset(curl);

  char errorText[CURL_ERROR_SIZE] = {};
  HeaderList headers;
  for (const auto& [key, entry] : headers_) {
    (void)key;
    headers.add(entry.first + ": " + entry.second);
  }
  // Never wait for "100 Continue": not every server sends it.
  headers.add("Expect:");
  if (method == Method::post) headers.add("Content-Type: " + *contentType);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Refuses other schemes curl may support, such as "file". Redirects are not followed either, so
  // a 3xx status comes back to the caller as it is.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its time-outs, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) {
    // Only the given CA: the system store must not widen the trust.
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs_);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, forbidReuse_ ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  BodySink sink;
  sink.memory = &reply.body;
  sink.fd = fileFd;
  sink.max = maxBodyBytes_;
  // A reply that announces a longer body is refused before any of it comes.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes_));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);

  switch (method) {
    case Method::get:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case Method::post:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // The explicit size lets the body hold zero bytes. curl does not copy the data, so the
      // caller's string must stay unchanged until the transfer ends.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
      break;
    case Method::del:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }

  CURLcode rc = curl_easy_perform(curl);
  long requestBytes = 0;
  // Read for failed transfers too, where it tells a caller whether repeating the request could
  // make the peer act twice.
  reply.requestSent =
      curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes) == CURLE_OK && requestBytes > 0;
  // The bound can be hit in two ways: onBody stopped the transfer, or curl refused the announced
  // length.
  reply.tooLarge = sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED;
  reply.fileFailed = sink.writeFailed;
  if (rc != CURLE_OK) {
    // A reply cut short is no reply: the caller must not act on half a body.
    if (reply.tooLarge)
      reply.error = "reply larger than " + std::to_string(maxBodyBytes_) + " bytes";
    else if (reply.fileFailed)
      reply.error = std::string("cannot write the reply to its file: ") + std::strerror(sink.writeErrno);
    else
      reply.error = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(rc);
    reply.body.clear();
    reply.headers.clear();
    // A status line may have arrived before the failure; zero makes answered() and succeeded()
    // false all the same.
    reply.status = 0;
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    if (reply.status == 0) reply.error = "no HTTP reply";
  }
  // The option points into this frame's buffer; do not leave it dangling.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // The list is freed when this function returns, so the handle must let go of it as well.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  return reply;
}

}  // namespace ZAVT
