// The database connections the workers keep from one pass to the next, so
// that a server with nothing to do opens none.
#include "vantor-server/server/kept_connection.h"

#include <libpq-fe.h>

#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/zavt_vantor.h"

cBD& KeepConnection(std::unique_ptr<cBD>& kept, const std::string& connText, const char* name,
                    bool probe) {
  if (!kept) kept = std::make_unique<cBD>(connText.c_str(), name);
  pg_conn* conn = kept->Connect(0, 2);  // opens it, or replaces one found broken
  if (conn != nullptr && probe && kept->exec2("SELECT 1") < 0) kept->Connect(1, 2);
  return *kept;
}

cBD& cVantorServer::KeptConnection(std::unique_ptr<cBD>& kept, const char* name, bool probe) {
  return KeepConnection(kept, config->ConnInfo(), name, probe);
}
