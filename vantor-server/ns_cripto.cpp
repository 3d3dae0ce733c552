// Card numbers written in clear by a client move into their encoded columns
// before anything reads them for the hub.
#include <cstdint>
#include <cstdio>

#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "utils/vantor_bd_init.h"
#include "vantor-server/sinc_steps.h"
#include "vantor-server/vantor_server.h"
#include "zavt/midia_cripto.h"
#include "zavt/options.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kFunc = "NsCripto";

void debugLine(int line, const char* text, int value = -1) {
  if (options.dbg_ns == 0) return;
  DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), kFunc, line);
  if (value < 0)
    DEBUG_Printf("%s", text);
  else
    DEBUG_Printf(text, value);
}

int32_t encoded(uint32_t value) { return static_cast<int32_t>(MIDIA_Cripto(value)); }

}  // namespace

void NsCripto(cVantorServer* server) {
  cBD db(server->config->ConnInfo().c_str(), kFunc);
  VANTOR_BD_Init(*server->config);

  // Media whose card numbers are still in clear.
  debugLine(__LINE__, "Verificando NS...");
  pg_result* result = nullptr;
  int rows = db.exec2(
      "select id,ns32_0,ns32_1,ns26c from tblmidias where (ns32_0c isnull) OR (ns32_0c=0 AND "
      "ns32_1c=0);",
      &result);
  ++server->activityCount;

  // Each is encoded and its clear numbers set to 0. A client may write the
  // clear numbers again while this runs: the encoding is written only where
  // they are still the ones read here.
  if (rows > 0) {
    cBD writer(server->config->ConnInfo().c_str(), kFunc);
    debugLine(__LINE__, "CRIPTOGRAFANDO: Total %d", rows);
    for (int i = 0; i < rows; ++i) {
      ++server->activityCount;
      uint32_t id = 0;
      uint32_t ns0 = 0;
      uint32_t ns1 = 0;
      db.GetValue(result, i, 0, &id);
      db.GetValue(result, i, 1, &ns0);
      db.GetValue(result, i, 2, &ns1);
      char sql[512];
      std::snprintf(sql, sizeof sql,
                    "update tblmidias set ns32_0=0,ns32_1=0,ns32_0c=%d,ns32_1c=%d,ns26c=%d where "
                    "id=%d AND ns32_0=%u AND ns32_1=%u",
                    encoded(ns0), encoded(ns1), encoded(ns0 & 0xFFFFFF), static_cast<int>(id), ns0,
                    ns1);
      writer.exec2(sql);
    }
    writer.DBClose();
  }

  // Media with an encoded first number but no encoded 24-bit form get it
  // from that number.
  cBD::resClear(&result);
  debugLine(__LINE__, "Verificando NS parte 2...");
  rows = db.exec2(
      "select id,ns32_0c,ns26c from tblmidias where (ns26c isnull) and ( not (ns32_0c isnull) );",
      &result);

  if (rows > 0) {
    cBD writer(server->config->ConnInfo().c_str(), kFunc);
    debugLine(__LINE__, "CRIPTOGRAFANDO: Total %d", rows);
    for (int i = 0; i < rows; ++i) {
      ++server->activityCount;
      uint32_t id = 0;
      int32_t e0 = 0;
      db.GetValue(result, i, 0, &id);
      db.GetValue(result, i, 1, &e0);
      char sql[256];
      std::snprintf(sql, sizeof sql,
                    "update tblmidias set ns26c=%d where id=%d AND ns32_0c=%d AND ns26c IS NULL",
                    encoded(MIDIA_DeCripto(static_cast<uint32_t>(e0)) & 0xFFFFFF),
                    static_cast<int>(id), e0);
      writer.exec2(sql);
    }
    writer.DBClose();
  }

  cBD::resClear(&result);
  ++server->activityCount;
  db.DBClose();
}
