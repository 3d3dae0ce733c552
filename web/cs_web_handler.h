#pragma once
// The base of REST resources: GET, POST and DELETE pass a fixed sequence of
// checks (the request check, the caller's login, a JSON body with a record
// id, a record id in the query) before they reach Get, Post or Delete.
//
// Which checks apply is decided per method by the policy hooks below, each
// answering true to switch one off. A refused request has been answered
// with exactly one error reply. Multipart uploads (when a resource enables
// them) and their HEAD query pass POST's request check and login check.
#include <nlohmann/json.hpp>

#include "web/web_server_handler.h"

namespace ZAVT {

class csWebHandler : public WebServerHandler {
 public:
  // GET, HEAD, POST and DELETE.
  unsigned Methods() override;

  using WebServerHandler::handleDelete;
  using WebServerHandler::handleGet;
  using WebServerHandler::handlePost;
  int handleGet(WS_ZAVT_Common& context) override;
  int handlePost(WS_ZAVT_Common& context, u_string& body) override;
  int handleDelete(WS_ZAVT_Common& context) override;
  bool Upload_Check(WS_ZAVT_Common& context) override;

  // Copied into the context's flags for the resource's own operations.
  virtual bool getConnectionInfoFromDatabase();
  virtual bool getConnectionInfoFromDatabase_IgnoreCache_ForceReadFromDatabase();

  virtual bool getIgnoreClientDatabaseStrConn();
  // A GET that passed its checks; 1 once answered.
  virtual int Get(WS_ZAVT_Common& context);
  virtual bool getIgnoreKey();
  virtual bool getIgnoreClientId();
  virtual bool getIgnoreKordexConnectionDetection();

  virtual bool postIgnoreClientDatabaseStrConn();
  virtual bool postIgnoreKey();
  virtual bool postIgnoreClientId();
  // True: the body need not be an object with a numeric "id".
  virtual bool postIgnoreId();
  // A POST that passed its checks, with its body (clear or enciphered JSON)
  // parsed.
  virtual int Post(WS_ZAVT_Common& context, nlohmann::json& body);

  virtual bool deleteIgnoreClientDatabaseStrConn();
  virtual bool deleteIgnoreKey();
  virtual bool deleteIgnoreClientId();
  // A DELETE that passed its checks, with the record id (above 0) of the
  // query's "id".
  virtual int Delete(WS_ZAVT_Common& context, int id);

 private:
  // The request check with the method's flags, then the login check unless
  // the key is ignored; false when refused (answered).
  bool allowed(WS_ZAVT_Common& context, bool ignoreKey, bool ignoreClient, bool third);
  // POST's request check and login check.
  bool postAllowed(WS_ZAVT_Common& context);
};

}  // namespace ZAVT
