// Throughput of access-event storage: N CSV event lines (17 fields, each
// naming a user and a card by their hub numbers) saved one by one through
// VANTOR_EVENTO_Save on one connection, as an import pass does; then the
// same lines read again (every event found stored); and, in the same
// database, the same rows written by one multi-row INSERT, the floor of any
// one-event-at-a-time road.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_event_import [N] [index]
//       N lines (default 2000, at most 20000); with "index", tblvantors first
//       gets the index on datahora that the index check of the maintenance
//       creates, which the duplicate check of each save can use
//   bench_event_import N envelope [index]
//       the N lines as one CSV envelope in the client's uploaded folder,
//       imported by one pass of SincHistorico_Process_Master_UploadedData
//       (with its 1 ms pause after each line, at full time scale), beside
//       the ceiling that pause alone sets
//
// The benchmark makes its own database (bench/bench_pg.h) and drops it
// at the end.
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "support/history_envelope.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/settings.h"
#include "zavt/u_string.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultLines = 2000;
constexpr int kMaxLines = 20000;
constexpr int kPeople = 100;

using vantor::bench::exec;
using vantor::bench::firstCell;

// Line i: an entry of person i % kPeople with her card, one second after the
// line before it (Latin-1, as the hub writes it).
std::string line(int i) {
  const int person = i % kPeople;
  char date[32];
  std::snprintf(date, sizeof date, "2024-03-%02d %02d:%02d:%02d", 1 + i / 86400, i / 3600 % 24,
                i / 60 % 60, i % 60);
  const std::string block = "\x04Pessoa " + std::to_string(person) + "\x04Sobrenome\x04" +
                            "Cargo\x04" + "Depto\x04" + "Div\x04Sede\x04\x04\x04\x04\x04\x04" +
                            "123\x04" + "555";
  std::string utf8 = "11;\"" + std::string(date) + "\";0;0;\"" + block + "\";x;\"Cartão mpid=" +
                     std::to_string(person + 1) + "\";\"Leitor " + std::to_string(i % 4) +
                     "\";\"Portaria\";\"Cartão\";aux;1;0;" + std::to_string(100000 + person) +
                     ";" + std::to_string(person) + ";" + std::to_string(person) + ";md5";
  std::string latin1;
  Utf8ToLatin1(utf8, latin1);
  return latin1;
}

double saveAll(cVantorServer& server, cBD& pass, int lines, int* failures) {
  const auto start = Clock::now();
  for (int i = 0; i < lines; ++i) {
    std::string text = line(i);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    if (server.VANTOR_EVENTO_Save(&pass, buffer.data(), 0, &server.eventSaveText) != 0)
      ++*failures;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The N lines as one envelope imported by one pass; the pass's figures.
int importEnvelope(cVantorServer& server, PGconn* conn, int lines) {
  std::string bytes;
  for (int i = 0; i < lines; ++i) bytes += line(i) + "\n";
  const std::string path = server.Path_Uploaded() + "/bench.json";
  if (!vantor::test::writeEnvelope(
          path, vantor::test::historyEnvelope(server.clientId,
                                              {vantor::test::envelopeFile("CSV", bytes, true)}))) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  const auto start = Clock::now();
  server.SincHistorico_Process_Master_UploadedData();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string stored = firstCell(conn, "SELECT count(*) FROM tblvantors");
  const bool moved = !std::filesystem::exists(path);
  std::printf("one envelope of %d lines (zlib) through SincHistorico_Process_Master_UploadedData: "
              "%.2f s, %.0f lines/s; stored %s, envelope %s\n",
              lines, seconds, lines / seconds, stored.c_str(), moved ? "moved" : "NOT MOVED");
  std::printf("ceiling set by the 1 ms pause after each line alone: 1000 lines/s (%.2f s)\n",
              lines / 1000.0);
  return stored == std::to_string(lines) && moved ? 0 : 1;
}

// The stored rows' columns, as one multi-row INSERT with their metadata rows.
std::string multiRowInsert(int lines) {
  std::string values;
  for (int i = 0; i < lines; ++i) {
    const int person = i % kPeople;
    char date[32];
    std::snprintf(date, sizeof date, "2025-03-%02d %02d:%02d:%02d", 1 + i / 86400, i / 3600 % 24,
                  i / 60 % 60, i % 60);
    if (i > 0) values += ",";
    values += "(0,'md5',11,0,'" + std::string(date) + "','Pessoa " + std::to_string(person) +
              "','Leitor " + std::to_string(i % 4) + "','Portaria','Cartão','Pessoa " +
              std::to_string(person) + "','Sobrenome','Cargo','Depto','Div','Sede','123','555'," +
              std::to_string(person + 1) + ",1,0," + std::to_string(100000 + person) + "," +
              std::to_string(person + 1) + ")";
  }
  return "WITH e AS (INSERT INTO tblvantors (id_controlador, md5mod, tipo, visita_id, datahora, "
         "nomecontrolador, modulo, localvantor, midia_tipo_desc, nome, sobrenome, cargo, depto, "
         "divisao, localidade, doc, telefone, id_user_bd, midia_tipo, midia_ns32_1, "
         "midia_ns32_0, id_midia_bd) VALUES " +
         values +
         " RETURNING id) INSERT INTO tblvantorsm (aid, data_version, mpid, has_csv, metacsv) "
         "SELECT id, 20230523, 1, 1, 'csv' FROM e";
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : kDefaultLines;
  bool withIndex = false, envelope = false;
  for (int i = 2; i < argc; ++i) {
    withIndex = withIndex || std::string(argv[i]) == "index";
    envelope = envelope || std::string(argv[i]) == "envelope";
  }
  if (lines < 1 || lines > kMaxLines) {
    std::fprintf(stderr, "N between 1 and %d\n", kMaxLines);
    return 2;
  }
  vantor::bench::TemplateDatabase database("vantor_bench_events_");
  if (!database.ok()) return 2;
  const std::string& conninfo = database.conninfo();
  int status = 1;
  {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    exec(conn, "SET client_encoding TO 'UTF8'");
    if (withIndex)
      exec(conn, "CREATE INDEX tblvantors_datahora ON tblvantors USING btree(datahora)");
    const std::string people = "FROM generate_series(1," + std::to_string(kPeople) + ") g";
    if (exec(conn, "INSERT INTO tblusuarios (id, nome, id_controladora, sinc) SELECT g, "
                          "'Pessoa '||g, g, '1' " + people) &&
        exec(conn, "INSERT INTO tblmidias (id, user_id, tipo, ns32_0, ns32_1, "
                          "id_controladora, sinc, nome) SELECT g, g, 1, 99999+g, 0, g, '1', "
                          "'Cartão '||g " + people)) {
      const std::string dir = "/tmp/bench-event-import-" + std::to_string(getpid());
      vantor::bench::UseServerSettings(dir, conninfo);
      vantor::Settings::instance().set("temp_dir", dir + "/tmp");
      if (envelope) {
        cVantorServer server(7);
        status = importEnvelope(server, conn, lines);
      } else {
        cVantorServer server(7);
        cBD pass(conninfo.c_str(), "bench_event_import");
        int failures = 0;
        const double first = saveAll(server, pass, lines, &failures);
        int repeatFailures = 0;
        const double again = saveAll(server, pass, lines, &repeatFailures);

        const std::string batch = multiRowInsert(lines);
        const auto start = Clock::now();
        const bool batchOk = exec(conn, batch);
        const double batchSeconds = std::chrono::duration<double>(Clock::now() - start).count();

        std::printf("lines %d%s; saves that failed: %d new, %d repeated\n", lines,
                    withIndex ? " (index on datahora)" : "", failures, repeatFailures);
        std::printf("event rows %s (the saved ones and the batch), metadata rows %s\n",
                    firstCell(conn, "SELECT count(*) FROM tblvantors").c_str(),
                    firstCell(conn, "SELECT count(*) FROM tblvantorsm").c_str());
        std::printf("new events through VANTOR_EVENTO_Save: %.2f s, %.0f events/s\n", first,
                    lines / first);
        std::printf("the same lines read again (all found): %.2f s, %.0f lines/s\n", again,
                    lines / again);
        std::printf("one multi-row INSERT of %d rows with metadata: %.3f s, %.0f rows/s%s\n",
                    lines, batchSeconds, lines / batchSeconds, batchOk ? "" : " (FAILED)");
        status = failures == 0 && repeatFailures == 0 && batchOk ? 0 : 1;
      }
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
    PQfinish(conn);
  }
  return status;
}
