// fcgi-test-responder: a small FastCGI process on the reply functions, for
// the tests that speak to it through cgi-fcgi.
//
//   fcgi-test-responder <unix socket path>
//
// Prints "pronto" once it listens. Routes:
//   /vsws/Ping.ZAVT    {"ret":0,"retdesc":"OK"}
//   /vsws/Eco.ZAVT     the value of "nome" in the query string, and whether
//                      it was there: {"achado":0|6,"nome":"..."}
//   /vsws/Linhas.ZAVT  two rows of a query, id and nome, the second holding
//                      the query's "nome" (database: VANTOR_TEST_FCGI_CONN)
// Any other path: {"ret":1,"retdesc":"Rota não encontrada"}.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fcgi/fcgi_json.h"
#include "utils/cBD.h"

namespace {

std::string queryValue(FCGX_Request* request, const char* name, int* found) {
  const char* query = FCGX_GetParam("QUERY_STRING", request->envp);
  std::string text = query != nullptr ? query : "";
  tpQUERY_FIELDS fields;
  u_QUERY_SPLIT(text.data(), &fields);
  std::string value;
  *found = u_QUERY_GET(name, value, &fields);
  return value;
}

int ping(FCGX_Request* request) {
  u_SEND_JSON_RET(request, 0, "OK");
  return 0;
}

int echo(FCGX_Request* request) {
  int found = 0;
  const std::string name = queryValue(request, "nome", &found);
  u_SEND_JSON(request, {{"nome", name}, {"achado", found}});
  return 0;
}

int rows(FCGX_Request* request) {
  int found = 0;
  const std::string name = queryValue(request, "nome", &found);
  const char* conn = std::getenv("VANTOR_TEST_FCGI_CONN");
  cBD db(conn != nullptr ? conn : "", "fcgi-test-responder");
  std::string literal;
  if (db.SqlLiteral(name, literal) != cBD::kOk) {
    u_SEND_JSON_RET(request, 40, db.GetError());
    return 40;
  }
  const std::string sql =
      "SELECT * FROM (VALUES (1, 'primeiro'::text), (2, " + literal + "::text)) AS t(id, nome) "
      "ORDER BY id";
  pg_result* result = nullptr;
  const int count = db.exec2(sql.c_str(), &result);
  if (count < 0) {
    u_SEND_JSON_RET(request, 40, db.GetError());
    return 40;
  }
  u_SEND_JSON_HEADER(request);
  return u_CONVERT_SEND_JSON(request, &db, result, count);
}

const tpFCGI_ROUTE kRoutes[] = {
    {"/vsws/Ping.ZAVT", ping},
    {"/vsws/Eco.ZAVT", echo},
    {"/vsws/Linhas.ZAVT", rows},
    {nullptr, nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fcgi-test-responder <socket path>\n");
    return 2;
  }
  if (FCGX_Init() != 0) return 1;
  const int socket = FCGX_OpenSocket(argv[1], 8);
  if (socket < 0) {
    std::fprintf(stderr, "fcgi-test-responder: cannot listen on %s\n", argv[1]);
    return 1;
  }
  FCGX_Request request;
  FCGX_InitRequest(&request, socket, 0);
  std::printf("pronto\n");
  std::fflush(stdout);
  while (FCGX_Accept_r(&request) >= 0) {
    if (u_FCGI_DISPATCH(&request, kRoutes) == kFcgiNoRoute)
      u_SEND_JSON_RET(&request, 1, "Rota não encontrada");
    FCGX_Finish_r(&request);
  }
  return 0;
}
