#pragma once
// What the benchmarks do on their PostgreSQL server directly.
#include <libpq-fe.h>

#include <cstdio>
#include <string>

namespace vantor::bench {

// Runs `sql`; on failure prints the statement and the server's message.
inline bool exec(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "%s\n%s\n", sql.c_str(), PQerrorMessage(conn));
  PQclear(r);
  return ok;
}

}  // namespace vantor::bench
