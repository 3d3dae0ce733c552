/*
 * Exercises configuration, connection, query and time decoding in one pass; the decoded time is
 * discarded.
 */
#include "vantor-server/events/database_probe.h"

#include "zavt/rtc_time_record.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "zavt/zavt_vantor.h"

int testes(int, void*) {
  const ZAVT::zavt_vantor config(cVantorServerMulti::defaultClientId(), true);
  cBD db(config.ConnInfo().c_str(), "testes");
  pg_result* result = nullptr;
  if (db.exec2("select now();", &result) >= 1) {
    RTCTime now{};
    db.GetValue(result, 0, 0, &now);
  }
  // Outside the branch, so a result left by an unsuccessful query is released too.
  cBD::resClear(&result);
  return 0;
}
