// The multipart upload reader and the upload hooks' defaults (see
// multipart_upload.h).
#include "web/multipart_upload.h"

#include <civetweb.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "web/upload_files.h"
#include "web/web_server_handler.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/timer_service.h"
#include "zavt/u_thread.h"

namespace ZAVT {
namespace {

constexpr int kDefaultTcpBufferSize = 4096;
constexpr int kDefaultDataBufferSize = 4096;
// Pause before a new server file name is tried, when the name of this
// millisecond is taken.
constexpr int kNameRetryPauseMs = 5;
constexpr mode_t kUploadFileMode = 0640;
const char* const kFailureHead = "HTTP/1.1 500 OK\r\nContent-Type: text/plain\r\n\r\n";

// The upload each worker thread is reading: a request is read on one thread
// from start to end, so this is the request's own control.
thread_local cWebServerUploadControl* t_currentUpload = nullptr;

class CurrentUpload {
 public:
  explicit CurrentUpload(cWebServerUploadControl* control) : previous_(t_currentUpload) {
    t_currentUpload = control;
  }
  ~CurrentUpload() { t_currentUpload = previous_; }
  CurrentUpload(const CurrentUpload&) = delete;
  CurrentUpload& operator=(const CurrentUpload&) = delete;

 private:
  cWebServerUploadControl* previous_;
};

std::string unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  return text;
}

class UploadReader {
 public:
  UploadReader(WebServerHandler& handler, WS_ZAVT_Common& context, mg_connection* conn)
      : handler_(handler), context_(context), conn_(conn), current_(&control_) {}

  int run();

 private:
  enum class State { delimiter, partHeaders, data };

  bool step(char byte);
  bool delimiterByte(char byte);
  bool headerByte(char byte);
  bool dataByte(char byte);
  bool headerLine(const std::string& line);
  bool startData();
  bool handOn();
  bool prepareFile();
  bool readRange();
  bool openFreshFile(const std::string& folder);
  bool openResumedFile(const std::string& path);
  // Makes `fd` (the file at `path`, or -1 after a failed open) the upload's.
  bool adoptFile(int fd, const std::string& path);
  bool startAtSeekPosition();
  int finish();
  // The raw failure reply; `reason` (for the log) says more than the text.
  int fail(const char* text, const std::string& reason);

  WebServerHandler& handler_;
  WS_ZAVT_Common& context_;
  mg_connection* conn_;
  cWebServerUploadControl control_;
  CurrentUpload current_;

  long long contentLength_ = 0;
  long long bytesRead_ = 0;
  std::string boundary_;
  std::string delimiter_;
  size_t blockLimit_ = 0;  // bytes of a handed-on block: capacity - 1
  std::string block_;
  State state_ = State::delimiter;
  int lineEndAfterDelimiter_ = 0;  // of "\r\n" after the delimiter, seen so far
  long long overhead_ = 0;
  long long expected_ = 0;
  long long handedOn_ = 0;
  bool dataComplete_ = false;
  bool autoSave_ = false;
  bool fileReady_ = false;
  // "\r\n" and the delimiter: where the data would end early (a body of
  // more than one part), found as the data streams by.
  std::string dataEnd_;
  std::vector<size_t> dataEndFallback_;
  size_t dataEndMatched_ = 0;
};

// The longest proper prefix of `pattern` that is also a suffix of its
// first i + 1 bytes, for each i: where a partial match goes on after a
// mismatch.
std::vector<size_t> prefixFallback(const std::string& pattern) {
  std::vector<size_t> fallback(pattern.size(), 0);
  size_t k = 0;
  for (size_t i = 1; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fallback[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fallback[i] = k;
  }
  return fallback;
}

int UploadReader::run() {
  const mg_request_info* ri = mg_get_request_info(conn_);
  contentLength_ = ri != nullptr ? ri->content_length : -1;
  if (contentLength_ < 1) return fail("", "corpo sem Content-Length");
  // The hooks count the data in an int.
  if (contentLength_ > INT_MAX)
    return fail(kUploadDataSizeError, "corpo de " + std::to_string(contentLength_) + " bytes");

  boundary_ = unquoted(context_.GetHeaderValue("Content-Type").GetValueAfterEqual().trim());
  delimiter_ = "--" + boundary_;
  autoSave_ = handler_.Upload_AutoSaveFile();
  const int tcpSize = handler_.Upload_TcpBufferSize();
  const int dataSize = handler_.Upload_DataBufferSize();
  std::unique_ptr<char[]> receive;
  if (tcpSize > 0 && dataSize > 1) receive.reset(new (std::nothrow) char[tcpSize]);
  if (!receive) return fail(kUploadNoMemory, "blocos de " + std::to_string(tcpSize) + " bytes");
  blockLimit_ = static_cast<size_t>(dataSize) - 1;
  block_.reserve(blockLimit_ + 1);
  if (boundary_.empty() || delimiter_.size() > blockLimit_)
    return fail(kUploadBoundaryError, "delimitador vazio ou maior que o bloco");
  dataEnd_ = "\r\n" + delimiter_;
  dataEndFallback_ = prefixFallback(dataEnd_);

  while (bytesRead_ < contentLength_) {
    const int want = static_cast<int>(std::min<long long>(tcpSize, contentLength_ - bytesRead_));
    const int got = mg_read(conn_, receive.get(), static_cast<size_t>(want));
    if (got < 1) {
      // What arrived of the data goes on, so that a resume starts after it.
      if (state_ == State::data && !dataComplete_ && !block_.empty()) handOn();
      return fail(kUploadReadFailed, "a conexao terminou apos " + std::to_string(bytesRead_) +
                                         " de " + std::to_string(contentLength_) + " bytes");
    }
    bytesRead_ += got;
    LOGD("upload: %d bytes recebidos (%lld de %lld)", got, bytesRead_, contentLength_);
    for (int i = 0; i < got; ++i)
      if (!step(receive[i])) return 500;
  }
  return finish();
}

bool UploadReader::step(char byte) {
  switch (state_) {
    case State::delimiter:
      return delimiterByte(byte);
    case State::partHeaders:
      return headerByte(byte);
    case State::data:
      return dataByte(byte);
  }
  return false;
}

bool UploadReader::delimiterByte(char byte) {
  if (lineEndAfterDelimiter_ == 0) {
    ++overhead_;
    block_ += byte;
    // The body must begin with the delimiter: a byte that departs from it
    // ends the search at once, so the block never grows past it.
    if (byte != delimiter_[block_.size() - 1]) {
      fail(kUploadBoundaryError, "o corpo nao comeca pelo delimitador");
      return false;
    }
    if (block_.size() == delimiter_.size()) lineEndAfterDelimiter_ = 1;
    return true;
  }
  // The line end after the delimiter, also when it comes in the next read.
  // It is not counted: the data size below takes it into account.
  if (byte != (lineEndAfterDelimiter_ == 1 ? '\r' : '\n')) {
    fail(kUploadBoundaryError, "delimitador sem fim de linha");
    return false;
  }
  if (++lineEndAfterDelimiter_ == 3) {
    block_.clear();
    state_ = State::partHeaders;
  }
  return true;
}

bool UploadReader::headerByte(char byte) {
  ++overhead_;
  if (byte == '\r') return true;
  if (byte == '\n') {
    if (block_.empty()) return startData();
    const bool ok = headerLine(block_);
    block_.clear();
    return ok;
  }
  if (block_.size() >= blockLimit_) {
    fail(kUploadHeaderTooLong, "linha de cabecalho maior que o bloco");
    return false;
  }
  block_ += byte;
  return true;
}

bool UploadReader::headerLine(const std::string& line) {
  u_string text(line);
  u_string name = text.GetValueBeforeTwoPoints();
  name.tolower().trim();
  if (name != "content-disposition") return true;
  u_string value = text.GetValueAfterTwoPoints();
  value.tolower();
  control_.clientFileName = value.getValue("filename", true);
  return !autoSave_ || fileReady_ || prepareFile();
}

bool UploadReader::startData() {
  state_ = State::data;
  // Everything but the data: the counted delimiter and part headers, the
  // line end after the delimiter (2), the boundary and the 8 bytes of
  // "\r\n--" … "--\r\n" around it at the end.
  expected_ = contentLength_ - static_cast<long long>(boundary_.size()) - overhead_ - 10;
  if (expected_ < 0) {
    fail(kUploadDataSizeError, "dados de " + std::to_string(expected_) + " bytes");
    return false;
  }
  // A part without a file name is saved under a name of its own.
  if (autoSave_ && !fileReady_ && !prepareFile()) return false;
  if (expected_ == 0) dataComplete_ = true;
  return true;
}

bool UploadReader::dataByte(char byte) {
  if (dataComplete_) {
    // The closing delimiter; bytes past the block's capacity (an epilogue,
    // a second part) are not kept: the closing test reads the first line.
    if (block_.size() < blockLimit_) block_ += byte;
    return true;
  }
  // The delimiter never occurs in a part's data: met before the data's
  // computed end, it starts another part, and the data would take that in.
  while (dataEndMatched_ > 0 && byte != dataEnd_[dataEndMatched_])
    dataEndMatched_ = dataEndFallback_[dataEndMatched_ - 1];
  if (byte == dataEnd_[dataEndMatched_] && ++dataEndMatched_ == dataEnd_.size()) {
    fail(kUploadDataSizeError, "o corpo tem mais de uma parte");
    return false;
  }
  block_ += byte;
  if (block_.size() == blockLimit_ ||
      handedOn_ + static_cast<long long>(block_.size()) == expected_) {
    if (!handOn()) return false;
    if (handedOn_ == expected_) dataComplete_ = true;
  }
  return true;
}

bool UploadReader::handOn() {
  const int length = static_cast<int>(block_.size());
  const int result = handler_.Upload_Data_Received_Process(context_, block_.data(), length);
  handedOn_ += length;
  block_.clear();
  LOGD("upload: bloco de %d bytes entregue (%lld de %lld)", length, handedOn_, expected_);
  if (result != 0) {
    fail(kUploadFileError, "falha ao gravar " + control_.serverFileName + ": " +
                               std::strerror(errno));
    return false;
  }
  return true;
}

bool UploadReader::readRange() {
  u_string range = context_.GetHeaderValue("Content-Range");
  if (range.empty()) return true;
  if (range.find("bytes") == std::string::npos || range.find('-') == std::string::npos ||
      range.find('/') == std::string::npos) {
    fail(kUploadInvalidRange, "Content-Range " + vantor::log::Excerpt(range));
    return false;
  }
  range.replace("bytes", "");
  range.trim();
  control_.rangeStart = range.ToInt();
  control_.rangeEnd = u_string(range.substr(range.find('-') + 1)).ToInt();
  control_.rangeTotal = u_string(range.substr(range.find('/') + 1)).ToInt();
  if (control_.rangeStart < 0) {
    fail(kUploadInvalidRange, "Content-Range " + vantor::log::Excerpt(range));
    return false;
  }
  return true;
}

bool UploadReader::prepareFile() {
  fileReady_ = true;
  const std::string folder = UploadFolderOfToday();
  control_.serverFileName = folder;
  if (!sDirectory::CreateDirectory(folder, true)) {
    fail(kUploadFileError, "pasta " + folder + " nao pode ser criada");
    return false;
  }
  if (!readRange()) return false;

  const u_string named = context_.GetHeaderValue("Server_File_Name");
  if (!named.empty()) {
    LOGD("Server_File_Name: %s", vantor::log::Excerpt(named).c_str());
    if (IsUploadedFile(named)) return openResumedFile(named);
    LOGW("upload (clienteid %d): Server_File_Name fora da pasta de uploads, ignorado: %s",
         context_.clienteid, vantor::log::Excerpt(named).c_str());
  }
  // A range that does not start at 0 continues a file; without one of ours
  // there is nothing to continue.
  if (control_.rangeStart != 0) {
    fail(kUploadNoServerFile, "intervalo a partir de " + std::to_string(control_.rangeStart) +
                                  " sem arquivo a continuar");
    return false;
  }
  return openFreshFile(folder);
}

bool UploadReader::openFreshFile(const std::string& folder) {
  const std::string base = UploadBaseName(control_.clientFileName);
  for (;;) {
    const std::string path = folder + std::to_string(HAL_TimerGetMiliseconds()) + "_" + base;
    // Creating the file claims the name: two uploads of one name in one
    // millisecond never share a file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kUploadFileMode);
    if (fd < 0 && errno == EEXIST) {
      sThread::Sleep(kNameRetryPauseMs);
      continue;
    }
    return adoptFile(fd, path);
  }
}

bool UploadReader::openResumedFile(const std::string& path) {
  return adoptFile(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC), path);
}

bool UploadReader::adoptFile(int fd, const std::string& path) {
  control_.serverFileName = path;
  if (fd >= 0) control_.file = ::fdopen(fd, "a+");
  if (control_.file == nullptr) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    fail(kUploadFileError, "arquivo " + path + ": " + why);
    return false;
  }
  return startAtSeekPosition();
}

bool UploadReader::startAtSeekPosition() {
  LOGD("uploadContex->serverfileName: %s", control_.serverFileName.c_str());
  // Writes always go to the file's end: the range must start there, or the
  // file would be put together out of order.
  const long start = handler_.Upload_StartUpload_SeekFile();
  struct stat st {};
  if (::fstat(::fileno(control_.file), &st) != 0 || st.st_size != start) {
    fail(kUploadInvalidRange, "o arquivo tem " + std::to_string(st.st_size) +
                                  " bytes e o intervalo comeca em " + std::to_string(start));
    return false;
  }
  std::fseek(control_.file, start, SEEK_SET);
  return true;
}

int UploadReader::finish() {
  bool closed = false;
  if (dataComplete_ && block_.size() >= 2 && block_[0] == '\r' && block_[1] == '\n') {
    const size_t end = block_.find_first_of(std::string("\r\n\0", 3), 2);
    closed = block_.substr(2, end == std::string::npos ? std::string::npos : end - 2) ==
             delimiter_ + "--";
  }
  if (closed && autoSave_) {
    if (!control_.CloseFile())
      return fail(kUploadFileError, "falha ao fechar " + control_.serverFileName);
    handler_.Upload_AutoSaveFile_Finish(context_, static_cast<int>(handedOn_),
                                        control_.serverFileName.c_str(),
                                        control_.clientFileName.c_str());
  } else if (closed) {
    handler_.Upload_Data_Received_Finish(context_, static_cast<int>(handedOn_));
  } else {
    LOGW("upload (clienteid %d): o corpo termina sem o delimitador final; %lld de %lld bytes "
         "de dados, nada concluido",
         context_.clienteid, handedOn_, expected_);
  }
  nlohmann::json reply = {{"Server_File_Name", control_.serverFileName}};
  context_.SendJson(reply);
  return 1;
}

int UploadReader::fail(const char* text, const std::string& reason) {
  LOGW("upload recusado (clienteid %d): %s%s%s", context_.clienteid, text,
       *text != '\0' ? ": " : "", reason.c_str());
  std::string reply = kFailureHead;
  reply += text;
  mg_write(conn_, reply.data(), reply.size());
  context_.MarkReplied();
  return 500;
}

}  // namespace

int WebServerHandler::handleHead(WS_ZAVT_Common& context) {
  if (!Upload_Enable()) return 0;
  if (!Upload_Check(context)) return 1;
  context.AddHeader("Header-Teste", "teste valor");
  const u_string named = context.GetHeaderValue("Server_File_Name");
  struct stat st {};
  if (!named.empty() && IsUploadedFile(named) && ::stat(named.c_str(), &st) == 0) {
    context.AddHeader("Server_File_Name", named.c_str());
    context.AddHeader("Server_File_Size", std::to_string(st.st_size).c_str());
  }
  context.SendOkWithoutData();
  return 1;
}

int WebServerHandler::Upload(WS_ZAVT_Common& context) {
  if (!Upload_Check(context)) {
    LOGW("upload recusado pela verificacao da requisicao (clienteid %d)", context.clienteid);
    return 1;
  }
  Upload_handler(context.connection(), context);
  return 1;
}

bool WebServerHandler::Upload_Check(WS_ZAVT_Common& context) {
  return context.CheckBasicInfo(false, false, false);
}

int WebServerHandler::Upload_handler(mg_connection* conn, WS_ZAVT_Common& context) {
  UploadReader reader(*this, context, conn);
  return reader.run();
}

int WebServerHandler::Upload_TcpBufferSize() { return kDefaultTcpBufferSize; }

int WebServerHandler::Upload_DataBufferSize() { return kDefaultDataBufferSize; }

bool WebServerHandler::Upload_AutoSaveFile() { return false; }

int WebServerHandler::Upload_Data_Received(WS_ZAVT_Common&, char*, int) { return 0; }

void WebServerHandler::Upload_Data_Received_Finish(WS_ZAVT_Common&, int) {}

long WebServerHandler::Upload_StartUpload_SeekFile() {
  const cWebServerUploadControl* control = Upload_Control();
  return control != nullptr ? control->rangeStart : 0;
}

void WebServerHandler::Upload_AutoSaveFile_Finish(WS_ZAVT_Common&, int, const char*,
                                                  const char*) {}

int WebServerHandler::Upload_Data_Received_Process(WS_ZAVT_Common& context, char* data,
                                                   int length) {
  if (!Upload_AutoSaveFile()) {
    Upload_Data_Received(context, data, length);
    return 0;
  }
  cWebServerUploadControl* control = Upload_Control();
  if (control == nullptr || control->file == nullptr || length < 0) return 1;
  return std::fwrite(data, 1, static_cast<size_t>(length), control->file) ==
                 static_cast<size_t>(length)
             ? 0
             : 1;
}

cWebServerUploadControl* WebServerHandler::Upload_Control() { return t_currentUpload; }

}  // namespace ZAVT
