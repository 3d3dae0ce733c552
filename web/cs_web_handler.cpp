/*
 * Takes GET, POST and DELETE requests through a common order of checks before a resource's own
 * Get, Post or Delete runs. Each handler first copies the connection policy into the context, then
 * calls allowed, which runs the request check and then the login check. POST goes on to parse the
 * body and test its "id", and DELETE needs an id in the query. A failed step returns 1 at once, so
 * the resource method is not reached. The virtual hooks choose which checks are lifted.
 */
#include "web/cs_web_handler.h"

#include <string>

#include "zavt/json_bounds.h"
#include "zavt/json_member.h"
#include "zavt/log.h"

namespace ZAVT {
namespace {

const char* const kNoLogin = "Falha no login is null";
const char* const kJsonInvalid = "JSON invalid [136]";
const char* const kIdMissing = "Informe o id";
const char* const kIdNotNumber = "Informe o id. Deve ser número";

// The caller's login: the check leaves the login JSON null, or without
// "login", when the request carried no valid key.
bool hasLogin(const WS_ZAVT_Common& context) {
  const nlohmann::json* login = JsonMember(context.loginJson, "login");
  return login != nullptr && !login->is_null();
}

}  // namespace

unsigned csWebHandler::Methods() { return kWebGet | kWebHead | kWebPost | kWebDelete; }

bool csWebHandler::allowed(WS_ZAVT_Common& context, bool ignoreKey, bool ignoreClient,
                           bool third) {
  // Must run before hasLogin, since this check is what fills in the login JSON. It returns false
  // without a SendError here because a refusal has already been answered; another would put two
  // replies on one request.
  if (!context.CheckBasicInfo(ignoreKey, ignoreClient, third)) return false;
  // With the key ignored, a request passes without a login, so a resource that lifts this check
  // cannot count on context.loginJson holding one.
  if (hasLogin(context) || ignoreKey) return true;
  context.SendError("%s", kNoLogin);
  return false;
}

int csWebHandler::handleGet(WS_ZAVT_Common& context) {
  // Both flags are stored before allowed runs, so they are already in the context during the
  // request check.
  context.connectionInfoFromDatabase = getConnectionInfoFromDatabase();
  context.connectionInfoForceReadFromDatabase =
      getConnectionInfoFromDatabase_IgnoreCache_ForceReadFromDatabase();
  if (!allowed(context, getIgnoreKey(), getIgnoreClientId() || getIgnoreClientDatabaseStrConn(),
               getIgnoreKordexConnectionDetection()))
    return 1;
  return Get(context);
}

bool csWebHandler::postAllowed(WS_ZAVT_Common& context) {
  context.connectionInfoFromDatabase = getConnectionInfoFromDatabase();
  // Either hook lifts the client check, and the same value also serves as the third flag. GET uses
  // a separate hook for that flag, and DELETE only its StrConn hook.
  const bool ignoreClient = postIgnoreClientId() || postIgnoreClientDatabaseStrConn();
  if (allowed(context, postIgnoreKey(), ignoreClient, ignoreClient)) return true;
  LOGI("POST recusado (clienteid %d)", context.clienteid);
  return false;
}

int csWebHandler::handlePost(WS_ZAVT_Common& context, u_string& body) {
  if (!postAllowed(context)) return 1;

  // A body is clear JSON, or JSON enciphered as the suite's clients send it.
  // Neither form is written to the log: it may carry personal data and
  // passwords.
  std::string why;
  // Malformed text yields a discarded value that is tested below. This first failure is not yet an
  // error for the client, because the body may be enciphered.
  nlohmann::json json = ParseOutsideJson(std::string_view(body), &why);
  if (json.is_discarded()) {
    LOGI("JSON invalid [131]: %zu bytes err: %s", body.size(),
         vantor::log::Excerpt(why).c_str());
    // Deciphering changes the string in place, so it works on a copy and `body` keeps what was
    // received.
    u_string clear(body);
    clear.DeCrypt();
    std::string whyClear;
    json = ParseOutsideJson(std::string_view(clear), &whyClear);
    if (json.is_discarded()) {
      context.SendError("%s", kJsonInvalid);
      LOGI("JSON invalid [136]: %zu bytes, %zu decifrados err: %s", body.size(), clear.size(),
           vantor::log::Excerpt(whyClear).c_str());
      return 1;
    }
  }

  if (!postIgnoreId()) {
    // An absent "id" and an explicit null get the same answer. The test below looks at the JSON
    // type only: 0, -1 and 2.5 pass, while "12" in quotes is refused.
    const nlohmann::json* id = JsonMember(json, "id");
    if (id == nullptr || id->is_null()) {
      context.SendError("%s", kIdMissing);
      LOGI("id nao informado");
      return 1;
    }
    if (!id->is_number()) {
      context.SendError("%s", kIdNotNumber);
      LOGI("id deve ser numero");
      return 1;
    }
  }
  return Post(context, json);
}

int csWebHandler::handleDelete(WS_ZAVT_Common& context) {
  context.connectionInfoFromDatabase = getConnectionInfoFromDatabase();
  if (!allowed(context, deleteIgnoreKey(),
               deleteIgnoreClientId() || deleteIgnoreClientDatabaseStrConn(),
               deleteIgnoreClientDatabaseStrConn()))
    return 1;
  // The default of 0 makes a missing id fail the same test as 0 or a negative one, so all three
  // get the same refusal and Delete sees only ids from 1 up.
  const int id = context.GetQueryValueInt("id", 0);
  if (id > 0) return Delete(context, id);
  context.SendError("%s", kIdMissing);
  return 1;
}

// Shares POST's checks up to the login and stops there: no body is parsed and no "id" is required.
bool csWebHandler::Upload_Check(WS_ZAVT_Common& context) { return postAllowed(context); }

// Defaults for a resource that overrides nothing: every hook answers false, so no check is lifted.
bool csWebHandler::getConnectionInfoFromDatabase() { return false; }
bool csWebHandler::getConnectionInfoFromDatabase_IgnoreCache_ForceReadFromDatabase() {
  return false;
}
bool csWebHandler::getIgnoreClientDatabaseStrConn() { return false; }
// The default operations write no reply and return 0, where 1 would mean that the request has been
// answered.
int csWebHandler::Get(WS_ZAVT_Common&) { return 0; }
bool csWebHandler::getIgnoreKey() { return false; }
bool csWebHandler::getIgnoreClientId() { return false; }
bool csWebHandler::getIgnoreKordexConnectionDetection() { return false; }
bool csWebHandler::postIgnoreClientDatabaseStrConn() { return false; }
bool csWebHandler::postIgnoreKey() { return false; }
bool csWebHandler::postIgnoreClientId() { return false; }
bool csWebHandler::postIgnoreId() { return false; }
int csWebHandler::Post(WS_ZAVT_Common&, nlohmann::json&) { return 0; }
bool csWebHandler::deleteIgnoreClientDatabaseStrConn() { return false; }
bool csWebHandler::deleteIgnoreKey() { return false; }
bool csWebHandler::deleteIgnoreClientId() { return false; }
int csWebHandler::Delete(WS_ZAVT_Common&, int) { return 0; }

}  // namespace ZAVT
