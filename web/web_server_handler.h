#pragma once
// The base of every web handler: turns each civetweb callback into one
// request context and calls the method hook that a concrete handler
// overrides.
//
// A hook returns 1 once it has written a reply, 0 to leave the request to
// civetweb (which then answers it by its own rules: 404 from the empty
// document root). Whatever a hook throws is caught here and answered with an
// error reply: no request can end the process.
//
// A handler says which methods it takes (Methods()); the web server answers
// every other method with 405 and an "Allow" header before any of the
// request's body is read. HEAD runs the HEAD hook, and the GET hook when that
// leaves the request: the reply is then GET's head without its body. Only a
// handler that takes POST has a body read for it, and at most
// PostBodyLimit() bytes of it: a larger one is answered 413 unread.
#include <CivetServer.h>

#include <atomic>
#include <string>
#include <nlohmann/json.hpp>

#include "web/upload_control.h"
#include "web/ws_zavt_common.h"
#include "zavt/u_string.h"

namespace ZAVT {

// The methods a handler takes, as bits of WebServerHandler::Methods().
enum WebMethod : unsigned {
  kWebGet = 1u << 0,
  kWebHead = 1u << 1,
  kWebPost = 1u << 2,
  kWebDelete = 1u << 3,
};

class WebServerHandler : public CivetHandler {
 public:
  ~WebServerHandler() override = default;

  // The methods this handler takes. The default: GET and HEAD, and POST when
  // uploads are on. A handler that overrides the POST or DELETE hook adds its
  // method here.
  virtual unsigned Methods();
  // The largest body a POST to this handler may carry (the default:
  // kMaxRequestBodyBytes).
  virtual long long PostBodyLimit();
  // The value of the "Allow" header for `methods` ("GET, HEAD").
  static std::string AllowValue(unsigned methods);
  // The bit of a method name; 0 for a method no handler can take.
  static unsigned MethodBit(const char* method);
  // Answers 405 with "Allow: <methods>"; true (the request is answered).
  static bool RefuseMethod(mg_connection* conn, unsigned methods);

  // civetweb's callbacks (the dispatchers).
  using CivetHandler::handleDelete;
  using CivetHandler::handleGet;
  using CivetHandler::handleHead;
  using CivetHandler::handleOptions;
  using CivetHandler::handlePatch;
  using CivetHandler::handlePost;
  using CivetHandler::handlePut;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
  bool handlePost(CivetServer* server, mg_connection* conn) override;
  bool handleHead(CivetServer* server, mg_connection* conn) override;
  bool handleDelete(CivetServer* server, mg_connection* conn) override;
  // No handler takes these: 405.
  bool handlePut(CivetServer* server, mg_connection* conn) override;
  bool handleOptions(CivetServer* server, mg_connection* conn) override;
  bool handlePatch(CivetServer* server, mg_connection* conn) override;

  // The method hooks.
  virtual int handleGet(WS_ZAVT_Common& context);
  // True: GET, HEAD and DELETE take the client id from the header
  // "clienteid" before the hook runs.
  virtual bool checkClientIdInHeader();
  virtual int handlePost(WS_ZAVT_Common& context, u_string& body);
  // With uploads on: how much of a file the server holds (multipart_upload.h),
  // else 0.
  virtual int handleHead(WS_ZAVT_Common& context);

  // Multipart uploads (multipart_upload.h says how a body is read): a POST
  // with "Content-Type" multipart/form-data goes to Upload when this is true.
  virtual bool Upload_Enable();
  // Runs Upload_Check, then the reader; 1 whatever the reader's result.
  virtual int Upload(WS_ZAVT_Common& context);
  // The request check of an upload and of its HEAD query: true lets it
  // proceed; false when refused (answered already). The default is the
  // request check with a key and the client's configuration required.
  virtual bool Upload_Check(WS_ZAVT_Common& context);
  // The reader: 1 after the closing reply, 500 after a failure reply.
  virtual int Upload_handler(mg_connection* conn, WS_ZAVT_Common& context);
  // Bytes asked from the connection per read (4096).
  virtual int Upload_TcpBufferSize();
  // Capacity of the data block (4096); blocks are handed on at one less.
  virtual int Upload_DataBufferSize();
  // True: the reader writes the file itself into the upload folder.
  virtual bool Upload_AutoSaveFile();
  // Each data block, when the reader does not write the file. Returns 0.
  virtual int Upload_Data_Received(WS_ZAVT_Common& context, char* data, int length);
  // The end of the data, without automatic saving: `total` bytes in all.
  virtual void Upload_Data_Received_Finish(WS_ZAVT_Common& context, int total);
  // Where the file is written from (the start of the request's byte range).
  virtual long Upload_StartUpload_SeekFile();
  // The end of the data, after the reader closed the file.
  virtual void Upload_AutoSaveFile_Finish(WS_ZAVT_Common& context, int total,
                                          const char* serverFile, const char* clientFile);
  // Routes one data block: to Upload_Data_Received, or with automatic saving
  // into the open file. 0, or 1 when the block could not be written whole.
  int Upload_Data_Received_Process(WS_ZAVT_Common& context, char* data, int length);
  // The state of the upload this thread is reading; null outside an upload.
  // Each request has its own, so uploads to one handler may overlap.
  static cWebServerUploadControl* Upload_Control();

  virtual int handleDelete(WS_ZAVT_Common& context);

  // Tolerant parse: the value, or {"desc": message, "ret": 42}.
  nlohmann::json json_parse(const u_string& text);

  // The server of the latest dispatch.
  CivetServer* server() const { return server_.load(); }

 private:
  bool dispatch(WebMethod method, CivetServer* server, mg_connection* conn);
  bool dispatchPost(CivetServer* server, mg_connection* conn);
  // The 405 reply for a method this handler does not take.
  bool refuseMethod(mg_connection* conn);

  std::atomic<CivetServer*> server_{nullptr};
};

}  // namespace ZAVT
