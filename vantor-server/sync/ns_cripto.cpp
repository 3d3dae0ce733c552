// Card numbers written in clear by a client move into their encoded columns
// before anything reads them for the hub.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/midia_cripto.h"
#include "zavt/options.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kFunc = "NsCripto";
// Rows encoded by one statement.
constexpr int kEncodeBatch = 500;
static_assert(kSincMediaWriteBatch <= kEncodeBatch,
              "a batch of the pass has its numbers encoded in one statement");

void debugLine(int line, const char* text, int value = -1) {
  if (options.dbg_ns == 0) return;
  DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), kFunc, line);
  if (value < 0)
    DEBUG_Printf("%s", text);
  else
    DEBUG_Printf(text, value);
}

int32_t encoded(uint32_t value) { return static_cast<int32_t>(MIDIA_Cripto(value)); }

// One row of a clear-number encoding: its id, the clear numbers read, and
// their encoded forms.
void appendClearRow(std::string* values, uint32_t id, uint32_t ns0, uint32_t ns1) {
  char row[160];
  std::snprintf(row, sizeof row, "%s(%u,%u::bigint,%u::bigint,%d,%d,%d)",
                values->empty() ? "" : ",", id, ns0, ns1, encoded(ns0), encoded(ns1),
                encoded(ns0 & 0xFFFFFF));
  *values += row;
}

// Encodes the rows of `values` and sets their clear numbers to 0. A client
// may write the clear numbers again meanwhile: the encoding is written only
// where they are still the ones read. The row count, or -1.
int encodeClearRows(cBD& db, const std::string& values) {
  return db.exec2(("update tblmidias set ns32_0=0,ns32_1=0,ns32_0c=v.e0,ns32_1c=v.e1,ns26c=v.e26 "
                   "from (values " + values + ") v(id,ns0,ns1,e0,e1,e26) where tblmidias.id=v.id "
                   "AND tblmidias.ns32_0=v.ns0 AND tblmidias.ns32_1=v.ns1")
                      .c_str());
}

// Whether row `i` of `result` has its card numbers still in clear: no
// encoded first number, or both encoded numbers 0 (the condition of
// kClearNumbersQuery).
bool hasClearNumbers(cBD& db, pg_result* result, int i, const SincNumberColumns& columns) {
  int32_t e0 = 0;
  int32_t e1 = 0;
  const bool hasE0 = db.GetValue(result, i, columns.encoded0, &e0) == 0;
  const bool hasE1 = db.GetValue(result, i, columns.encoded1, &e1) == 0;
  return !hasE0 || (e0 == 0 && hasE1 && e1 == 0);
}

// Encodes the clear card numbers of the rows of `result` that still hold
// them, kEncodeBatch rows a statement. A statement that fails leaves its
// rows as they are, calls `onFailure` (when given) and the next one still
// runs. The number of rows sent for encoding, or -1 when a statement failed.
int encodeClearNumbers(cVantorServer* server, cBD& db, pg_result* result, int rows,
                       const SincNumberColumns& columns,
                       const std::function<void()>& onFailure = nullptr) {
  std::vector<int> clear;
  for (int i = 0; i < rows; ++i)
    if (hasClearNumbers(db, result, i, columns)) clear.push_back(i);
  if (clear.empty()) return 0;
  const int total = static_cast<int>(clear.size());
  debugLine(__LINE__, "CRIPTOGRAFANDO: Total %d", total);
  bool failed = false;
  std::string values;
  for (int n = 0; n < total; ++n) {
    ++server->syncPass.activityCount;
    uint32_t id = 0;
    uint32_t ns0 = 0;
    uint32_t ns1 = 0;
    db.GetValue(result, clear[n], columns.id, &id);
    db.GetValue(result, clear[n], columns.clear0, &ns0);
    db.GetValue(result, clear[n], columns.clear1, &ns1);
    appendClearRow(&values, id, ns0, ns1);
    if ((n + 1) % kEncodeBatch == 0 || n + 1 == total) {
      if (encodeClearRows(db, values) < 0) {
        failed = true;
        if (onFailure) onFailure();
      }
      values.clear();
    }
  }
  return failed ? -1 : total;
}

// The media whose card numbers are still in clear, with the columns the
// encoding reads.
constexpr const char* kClearNumbersQuery =
    "select id,ns32_0,ns32_1,ns32_0c,ns32_1c from tblmidias where (ns32_0c isnull) OR "
    "(ns32_0c=0 AND ns32_1c=0);";
constexpr SincNumberColumns kClearNumbersColumns = {0, 1, 2, 3, 4};

}  // namespace

void NsCripto(cVantorServer* server, cBD* lender) {
  cBD db(server->config->ConnInfo().c_str(), kFunc);
  // A lent connection has been checked by its owner; otherwise the first
  // statement opens one, and its failure is the run's.
  if (lender != nullptr) db.BorrowConnection(*lender);

  // A statement that fails leaves its rows for the next run, and the rest
  // still runs; the first failure's reason reaches the log, once while it
  // lasts (the tick runs this between passes).
  std::string failure;
  auto failed = [&](const char* what) {
    if (failure.empty()) failure = std::string(what) + ": " + db.GetError();
  };

  // Media whose card numbers are still in clear: each is encoded and its
  // clear numbers set to 0.
  debugLine(__LINE__, "Verificando NS...");
  pg_result* result = nullptr;
  int rows = db.exec2(kClearNumbersQuery, &result);
  if (rows < 0) failed("numeros em claro nao lidos");
  ++server->syncPass.activityCount;
  encodeClearNumbers(server, db, result, rows, kClearNumbersColumns,
                     [&] { failed("numeros nao criptografados"); });

  // Media with an encoded first number but no encoded 24-bit form get it
  // from that number.
  cBD::resClear(&result);
  debugLine(__LINE__, "Verificando NS parte 2...");
  rows = db.exec2(
      "select id,ns32_0c,ns26c from tblmidias where (ns26c isnull) and ( not (ns32_0c isnull) );",
      &result);
  if (rows < 0) failed("numeros de 24 bits nao lidos");

  if (rows > 0) {
    debugLine(__LINE__, "CRIPTOGRAFANDO: Total %d", rows);
    std::string values;
    for (int i = 0; i < rows; ++i) {
      ++server->syncPass.activityCount;
      uint32_t id = 0;
      int32_t e0 = 0;
      db.GetValue(result, i, 0, &id);
      db.GetValue(result, i, 1, &e0);
      char row[80];
      std::snprintf(row, sizeof row, "%s(%u,%d,%d)", values.empty() ? "" : ",", id, e0,
                    encoded(MIDIA_DeCripto(static_cast<uint32_t>(e0)) & 0xFFFFFF));
      values += row;
      if ((i + 1) % kEncodeBatch == 0 || i + 1 == rows) {
        if (db.exec2(("update tblmidias set ns26c=v.e26 from (values " + values +
                      ") v(id,e0,e26) where tblmidias.id=v.id AND tblmidias.ns32_0c=v.e0 AND "
                      "tblmidias.ns26c IS NULL")
                         .c_str()) < 0)
          failed("numeros de 24 bits nao gravados");
        values.clear();
      }
    }
  }

  cBD::resClear(&result);
  ++server->syncPass.activityCount;
  if (failure.empty())
    server->outages.Worked(kFunc);
  else
    server->outages.Failed(kFunc, failure);
  db.DBClose();
}

int SincEncodeBatchNumbers(cVantorServer* server, cBD* db, pg_result* batch, int rows,
                           const SincNumberColumns& columns) {
  return encodeClearNumbers(server, *db, batch, rows, columns);
}
