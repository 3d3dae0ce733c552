// Throughput of access-event storage at the size of a real site. A database
// holding S stored events, C credentials (each with its user) and O
// occupancy rows, with every index of the maintenance's index set built;
// then, through the import of the history tick (its pace between lines
// included):
//   - N new CSV event lines (17 fields, each naming a user and a card by
//     their hub numbers) as one envelope;
//   - the same envelope again (every event found stored);
//   - the same rows written by one multi-row INSERT (rolled back), the
//     database's own pace in the same run;
//   - with "live": N hub events of known cards pushed through the hub event
//     channel of the simulator to the hub event callback (lookup and
//     occupancy of each);
//   - with V visitors: R rounds of two envelopes of N new lines each, in
//     turn: one of persons only, and one where every other pair of lines is
//     a visitor's (the visitor's visit and badge looked up and moved, an
//     exit revoking the visitor's credential), with each one's pace and the
//     second's share of the first's.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_event_import [N] [stored=S] [credentials=C] [occupancy=O]
//                      [visitors=V] [rounds=R] [keep] [live]
//       N lines (default 2000, at most 20000); S stored events (default 0),
//       C credentials (default 1000, at least 1), O occupancy rows (default
//       0, at most 4 C); V visitors (default 0), each with a credential, a
//       visit and a badge; R rounds (default 3, at most 20). The stored rows
//       are made by set-based statements, not through the import.
//       keep: the database is kept for the next run with the same S, C, O
//       and index set (made on the first one, which takes minutes for
//       millions of rows); each run's events are of dates of their own, so
//       they are new to it. Drop it by hand: DROP DATABASE
//       vantor_bench_events_<S>_<C>_<O>_<V>_<index count>.
//
// Without "keep" the benchmark makes its own database (bench/bench_pg.h)
// and drops it at the end.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_pg.h"
#include "hub_event_channel.h"
#include "support/history_envelope.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/index_definitions.h"
#include "zavt/settings.h"
#include "zavt/u_string.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::bench::exec;
using vantor::bench::firstCell;

constexpr int kDefaultLines = 2000;
constexpr int kMaxLines = 20000;
constexpr int kDefaultRounds = 3;
constexpr int kMaxRounds = 20;
// The envelopes of one run (the first two, the visitor rounds' two each):
// each has dates of its own.
constexpr int kEnvelopesPerRun = 1 + 2 * kMaxRounds;
constexpr int kClientId = 7;
// The cards: credential g has the clear number kFirstCard + g, hub number g
// (the hub writes g - 1), and belongs to user g (hub number g). Users 1 to
// C are persons; C + 1 to C + V visitors, visitor k in visit k, with badge
// k of the same numbers.
constexpr long kFirstCard = 100000;
// How long live events may take to be counted before the run gives up.
constexpr int kLiveTimeoutSeconds = 300;

struct Sizes {
  int lines = kDefaultLines;
  long stored = 0;
  long credentials = 1000;
  long occupancy = 0;
  long visitors = 0;
  long rounds = kDefaultRounds;
  bool keep = false;
  bool live = false;
};

bool parse(int argc, char** argv, Sizes& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto number = [&](const char* key, long& out) {
      const std::string prefix = std::string(key) + "=";
      if (a.rfind(prefix, 0) != 0) return false;
      out = std::atol(a.c_str() + prefix.size());
      return true;
    };
    if (number("stored", s.stored) || number("credentials", s.credentials) ||
        number("occupancy", s.occupancy) || number("visitors", s.visitors) ||
        number("rounds", s.rounds))
      continue;
    if (a == "keep") {
      s.keep = true;
    } else if (a == "live") {
      s.live = true;
    } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      s.lines = static_cast<int>(std::atol(a.c_str()));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return false;
    }
  }
  if (s.lines < 1 || s.lines > kMaxLines || s.stored < 0 || s.credentials < 1 ||
      s.occupancy < 0 || s.occupancy > 4 * s.credentials || s.visitors < 0 || s.rounds < 1 ||
      s.rounds > kMaxRounds) {
    std::fprintf(stderr, "N between 1 and %d, S >= 0, C >= 1, 0 <= O <= 4 C, V >= 0, R between 1 "
                 "and %d\n", kMaxLines, kMaxRounds);
    return false;
  }
  return true;
}

// The credential of line i: spread over all of them.
long credentialOf(long i, long credentials) { return (i * 7919) % credentials + 1; }

// Whether line i of an envelope with visitors is a visitor's: every other
// pair of lines, so that visitors enter and leave as persons do.
bool visitorLine(long i) { return i / 2 % 2 == 1; }

// Line i of an envelope whose first event is `firstSecond` seconds after
// 2030-01-01: an entry or exit of the credential's owner, one second after
// the line before (Latin-1, as the hub writes it); with `visitors`, a
// visitor's on the lines visitorLine names (the visitor, as a user of kind
// 2, named in the person block).
std::string line(long i, long firstSecond, const Sizes& s, bool visitors) {
  const bool visitor = visitors && visitorLine(i);
  const long g = visitor ? s.credentials + credentialOf(i, s.visitors)
                         : credentialOf(i, s.credentials);
  const long t = firstSecond + i;
  char date[40];
  std::snprintf(date, sizeof date, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", 2030 + t / (336L * 86400),
                1 + t / (28L * 86400) % 12, 1 + t / 86400 % 28, t / 3600 % 24, t / 60 % 60,
                t % 60);
  std::string block = "\x04Pessoa " + std::to_string(g) + "\x04Sobrenome\x04" + "Cargo\x04" +
                      "Depto\x04" + "Div\x04Sede\x04\x04\x04\x04\x04\x04" + "123\x04" + "555";
  if (visitor) block += "\x04" "0\x04" "0\x04" + std::to_string(g) + "\x04" "2";
  std::string utf8 = std::string(i % 2 == 0 ? "11" : "12") + ";\"" + date + "\";0;0;\"" + block +
                     "\";x;\"Cartão mpid=" + std::to_string(g) + "\";\"Leitor " +
                     std::to_string(i % 4) + "\";\"Portaria\";\"Cartão\";aux;1;0;" +
                     std::to_string(kFirstCard + g) + ";" + std::to_string(g - 1) + ";" +
                     std::to_string(g - 1) + ";md5";
  std::string latin1;
  Utf8ToLatin1(utf8, latin1);
  return latin1;
}

// Users, credentials, visits and badges, occupancy rows and stored events
// with their metadata rows, each by one set-based statement; then every
// index of the index set (built at once, as the task runner builds the
// queued ones) and fresh planner statistics.
bool fill(PGconn* conn, const Sizes& s) {
  const std::string c = std::to_string(s.credentials);
  const std::string all = std::to_string(s.credentials + s.visitors);
  // A person's user is of kind 1, a visitor's of kind 2.
  const std::string kind = "CASE WHEN g > " + c + " THEN 2 ELSE 1 END";
  const auto timed = [&](const char* what, const std::string& sql) {
    const auto start = Clock::now();
    const bool ok = exec(conn, sql);
    std::printf("  %s: %.1f s\n", what,
                std::chrono::duration<double>(Clock::now() - start).count());
    std::fflush(stdout);
    return ok;
  };
  bool ok =
      timed("users", "INSERT INTO tblusuarios (id, nome, sobrenome, id_controladora, sinc, tipo) "
                     "SELECT g, 'Pessoa '||g, 'Sobrenome', g, '1', " + kind +
                         " FROM generate_series(1," + all + ") g") &&
      timed("credentials",
            "INSERT INTO tblmidias (id, user_id, tipo, ns32_0, ns32_1, id_controladora, sinc, "
            "nome, descricao, vid) SELECT g, g, 1, " +
                std::to_string(kFirstCard) + "+g, 0, g, '1', 'Pessoa '||g, 'Cartão '||g, "
                "greatest(g - " + c + ", 0) FROM generate_series(1," + all + ") g") &&
      exec(conn, "SELECT setval(pg_get_serial_sequence('tblusuarios','id'), " + all + ")") &&
      exec(conn, "SELECT setval(pg_get_serial_sequence('tblmidias','id'), " + all + ")");
  if (ok && s.visitors > 0)
    ok = timed("visits",
               "INSERT INTO tblvisitas (id, id_user, nome, midia_tipo, midia_ns32l, midia_ns32h, "
               "data_entrada) SELECT k, " + c + " + k, 'Pessoa '||(" + c + " + k), 1, " +
                   std::to_string(kFirstCard) + " + " + c + " + k, 0, timestamp '2023-01-01' "
                   "FROM generate_series(1," + std::to_string(s.visitors) + ") k") &&
         timed("badges",
               "INSERT INTO tblcrachas (id, visita_id, tipo_midia, ns32_0, ns32_1, descricao) "
               "SELECT k, k, 1, " + std::to_string(kFirstCard) + " + " + c +
                   " + k, 0, 'Crachá '||k FROM generate_series(1," + std::to_string(s.visitors) +
                   ") k") &&
         exec(conn, "SELECT setval(pg_get_serial_sequence('tblvisitas','id'), " +
                        std::to_string(s.visitors) + ")") &&
         exec(conn, "SELECT setval(pg_get_serial_sequence('tblcrachas','id'), " +
                        std::to_string(s.visitors) + ")");
  if (ok && s.occupancy > 0)
    ok = timed("occupancy rows",
               "INSERT INTO tbllotacao (mid, ambiente, tipo, inout, localvantor, datahora, dhin, "
               "localin, evtin) SELECT (g-1) % " + c + " + 1, (ARRAY[1000,0,1,2])[(g-1)/" + c +
                   " + 1], 11, 1, 'Portaria', t, t, 'Portaria', 11 FROM generate_series(1," +
                   std::to_string(s.occupancy) +
                   ") g, LATERAL (SELECT timestamp '2023-01-01' + g * interval '1 minute' t) d");
  if (ok && s.stored > 0) {
    const std::string card = "(g % " + c + " + 1)";
    ok = timed("stored events",
               "INSERT INTO tblvantors (id_controlador, md5mod, tipo, visita_id, datahora, "
               "nomecontrolador, modulo, localvantor, midia_tipo_desc, id_foto_rosto, "
               "id_foto_doc, nome, sobrenome, cargo, depto, divisao, localidade, doc, telefone, "
               "id_user_bd, midia_ns32_0, midia_ns32_1, midia_tipo, id_user_tblvantors, "
               "m_nome, m_descricao, id_midia_bd) SELECT 0, 'md5', 11 + g % 2, 0, "
               "timestamp '2023-01-01' + g * interval '20 seconds', "
               "E'\\x04Pessoa '||" + card + "||E'\\x04Sobrenome\\x04Cargo', 'Leitor '||g % 4, "
               "'Portaria', 'Cartão', 0, 0, 'Pessoa '||" + card + ", 'Sobrenome', 'Cargo', "
               "'Depto', 'Div', 'Sede', '123', '555', " + card + ", " +
                   std::to_string(kFirstCard) + " + " + card + ", 0, 1, 0, 'Pessoa '||" + card +
                   ", 'Cartão', " + card + " FROM generate_series(1," +
                   std::to_string(s.stored) + ") g") &&
         timed("their metadata rows",
               "INSERT INTO tblvantorsm (aid, data_version, mpid, mveicid, has_csv, metacsv) "
               "SELECT id, 20230523, id_user_bd, 0, 1, 'csv' FROM tblvantors");
  }
  if (!ok) return false;
  const auto start = Clock::now();
  int built = 0;
  for (const auto* d = vantor::indexes::IndexDefinitionTable; d->statement != nullptr; ++d) {
    std::string statement = d->statement;
    statement.replace(statement.find(" CONCURRENTLY "), 14, " IF NOT EXISTS ");
    // A table this schema does not have leaves its indexes out, as the task
    // runner counts them done.
    PGresult* r = PQexec(conn, statement.c_str());
    if (PQresultStatus(r) == PGRES_COMMAND_OK) ++built;
    PQclear(r);
  }
  std::printf("  %d indexes of the index set: %.1f s\n", built,
              std::chrono::duration<double>(Clock::now() - start).count());
  return timed("planner statistics", "VACUUM ANALYZE");
}

// The run's number in a kept database (1 in a new one): its events are
// dated after every earlier run's.
long runNumber(PGconn* conn) {
  if (!exec(conn, "CREATE SEQUENCE IF NOT EXISTS bench_event_import_run")) return 0;
  return std::atol(firstCell(conn, "SELECT nextval('bench_event_import_run')").c_str());
}

// One pass of the import over an envelope of `lines`; seconds, or a
// negative value when the envelope was not imported.
double importEnvelope(cVantorServer& server, const std::string& bytes) {
  const std::string path = server.Path_Uploaded() + "/bench.json";
  if (!vantor::test::writeEnvelope(
          path, vantor::test::historyEnvelope(server.clientId,
                                              {vantor::test::envelopeFile("CSV", bytes, true)}))) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return -1;
  }
  const auto start = Clock::now();
  server.SincHistorico_Process_Master_UploadedData();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (std::filesystem::exists(path)) {
    std::fprintf(stderr, "the envelope was not imported (see the log in the data folder)\n");
    return -1;
  }
  return seconds;
}

// The rows of the N lines, as one multi-row INSERT with their metadata rows.
std::string multiRowInsert(const Sizes& s, long firstSecond) {
  std::string values;
  for (long i = 0; i < s.lines; ++i) {
    const long g = credentialOf(i, s.credentials);
    const long t = firstSecond + i;
    if (i > 0) values += ",";
    values += "(0,'md5'," + std::string(i % 2 == 0 ? "11" : "12") +
              ",0,timestamp '2030-01-01' + interval '" + std::to_string(t) +
              " seconds','Pessoa " + std::to_string(g) + "','Leitor " + std::to_string(i % 4) +
              "','Portaria','Cartão','Pessoa " + std::to_string(g) +
              "','Sobrenome','Cargo','Depto','Div','Sede','123','555'," + std::to_string(g) +
              ",1,0," + std::to_string(kFirstCard + g) + "," + std::to_string(g) + ")";
  }
  return "WITH e AS (INSERT INTO tblvantors (id_controlador, md5mod, tipo, visita_id, datahora, "
         "nomecontrolador, modulo, localvantor, midia_tipo_desc, nome, sobrenome, cargo, depto, "
         "divisao, localidade, doc, telefone, id_user_bd, midia_tipo, midia_ns32_1, "
         "midia_ns32_0, id_midia_bd) VALUES " +
         values +
         " RETURNING id) INSERT INTO tblvantorsm (aid, data_version, mpid, has_csv, metacsv) "
         "SELECT id, 20230523, 1, 1, 'csv' FROM e";
}

int evtonlineCount(cVantorServer& server) {
  const nlohmann::json n = server.evtonline.Get("count");
  return n.is_number_integer() ? n.get<int>() : 0;
}

// N hub events of known cards through the simulator's event channel; their
// rate, or a negative value when they were not all counted in time.
double liveEvents(cVantorServer& server, hubsim::EventChannelListener& hub, const Sizes& s,
                  long run) {
  std::string frames;
  for (long i = 0; i < s.lines; ++i) {
    hubsim::AccessEvent e;
    e.type = i % 2 == 0 ? 11 : 12;
    e.mediaType = 1;
    e.numberB = static_cast<uint32_t>(kFirstCard + credentialOf(i, s.credentials));
    e.location = "Portaria";
    const long t = run * 86400 + i;
    e.year = 2031, e.month = 1 + static_cast<int>(t / (28L * 86400) % 12);
    e.day = 1 + static_cast<int>(t / 86400 % 28), e.hour = static_cast<int>(t / 3600 % 24);
    e.minute = static_cast<int>(t / 60 % 60), e.second = static_cast<int>(t % 60);
    frames += hubsim::EventFrame(hubsim::AccessEventPieces(e));
  }
  const int before = evtonlineCount(server);
  const auto start = Clock::now();
  hub.push(frames);
  const auto deadline = start + std::chrono::seconds(kLiveTimeoutSeconds);
  while (evtonlineCount(server) < before + s.lines && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int counted = evtonlineCount(server) - before;
  if (counted < s.lines) {
    std::fprintf(stderr, "live events: %d of %d counted in %d s\n", counted, s.lines,
                 kLiveTimeoutSeconds);
    return -1;
  }
  return s.lines / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  Sizes s;
  if (!parse(argc, argv, s)) return 2;
  std::unique_ptr<vantor::bench::TemplateDatabase> made;
  std::unique_ptr<vantor::bench::KeptDatabase> kept;
  std::string conninfo;
  bool fresh = true;
  if (s.keep) {
    kept = std::make_unique<vantor::bench::KeptDatabase>(
        "vantor_bench_events_" + std::to_string(s.stored) + "_" + std::to_string(s.credentials) +
        "_" + std::to_string(s.occupancy) + "_" + std::to_string(s.visitors) + "_" +
        std::to_string(vantor::indexes::kIndexDefinitionCount));
    if (!kept->ok()) return 2;
    conninfo = kept->conninfo();
    fresh = kept->made();
  } else {
    made = std::make_unique<vantor::bench::TemplateDatabase>("vantor_bench_events_");
    if (!made->ok()) return 2;
    conninfo = made->conninfo();
  }
  PGconn* conn = PQconnectdb(conninfo.c_str());
  exec(conn, "SET client_encoding TO 'UTF8'");
  if (fresh) {
    std::printf("making the database: %ld stored events, %ld credentials, %ld occupancy rows, "
                "%ld visitors\n",
                s.stored, s.credentials, s.occupancy, s.visitors);
    if (!fill(conn, s)) {
      PQfinish(conn);
      if (kept) kept->forget();
      return 1;
    }
  }
  const long run = runNumber(conn);
  // Envelope k of the run: its events from this second on.
  const auto firstSecondOf = [&](long k) { return (run * kEnvelopesPerRun + k) * (kMaxLines + 1L); };
  const long firstSecond = firstSecondOf(0);
  const std::string dir = "/tmp/bench-event-import-" + std::to_string(getpid());
  vantor::bench::UseServerSettings(dir, conninfo);
  vantor::Settings::instance().set("temp_dir", dir + "/tmp");
  // The hub of the live events on an address of its own, so that the
  // event-bus client (port 8080 of the hub's host) meets nothing there.
  static auto* hub = new hubsim::EventChannelListener;
  const std::string host = "127.78." + std::to_string(getpid() % 250) + ".9";
  if (s.live) {
    std::string error;
    if (!hub->start(host, 0, &error)) {
      std::fprintf(stderr, "event channel: %s\n", error.c_str());
      return 1;
    }
    vantor::Settings::instance().set("hub_address", host + ":1");
    vantor::Settings::instance().set("hub_event_port", std::to_string(hub->port()));
  }

  int status = 0;
  {
    cVantorServer server(kClientId);
    std::string bytes;
    for (long i = 0; i < s.lines; ++i) bytes += line(i, firstSecond, s, false) + "\n";
    const std::string before = firstCell(conn, "SELECT count(*) FROM tblvantors");
    const double first = importEnvelope(server, bytes);
    const std::string after = firstCell(conn, "SELECT count(*) FROM tblvantors");
    const double again = importEnvelope(server, bytes);
    const std::string afterAgain = firstCell(conn, "SELECT count(*) FROM tblvantors");
    const long added = std::atol(after.c_str()) - std::atol(before.c_str());
    const long addedAgain = std::atol(afterAgain.c_str()) - std::atol(after.c_str());

    exec(conn, "BEGIN");
    const auto start = Clock::now();
    const bool batchOk = exec(conn, multiRowInsert(s, firstSecond));
    const double batch = std::chrono::duration<double>(Clock::now() - start).count();
    exec(conn, "ROLLBACK");

    std::printf("stored events %ld, credentials %ld, occupancy rows %ld, visitors %ld; %d lines "
                "(run %ld)\n",
                s.stored, s.credentials, s.occupancy, s.visitors, s.lines, run);
    if (first > 0)
      std::printf("new events through the import: %.2f s, %.0f events/s (%ld stored)\n", first,
                  s.lines / first, added);
    if (again > 0)
      std::printf("the envelope again (all found stored): %.2f s, %.0f events/s (%ld stored)\n",
                  again, s.lines / again, addedAgain);
    std::printf("one multi-row INSERT of the %d rows with metadata: %.3f s, %.0f rows/s%s\n",
                s.lines, batch, s.lines / batch, batchOk ? "" : " (FAILED)");
    if (first <= 0 || again <= 0 || added != s.lines || addedAgain != 0 || !batchOk) status = 1;

    if (s.visitors > 0) {
      std::vector<double> shares;
      for (long r = 0; r < s.rounds; ++r) {
        double rate[2] = {0, 0};
        for (const bool visitors : {false, true}) {
          const long k = 1 + 2 * r + (visitors ? 1 : 0);
          std::string envelope;
          for (long i = 0; i < s.lines; ++i)
            envelope += line(i, firstSecondOf(k), s, visitors) + "\n";
          const long stored = std::atol(firstCell(conn, "SELECT count(*) FROM tblvantors").c_str());
          const double seconds = importEnvelope(server, envelope);
          const long added =
              std::atol(firstCell(conn, "SELECT count(*) FROM tblvantors").c_str()) - stored;
          if (seconds <= 0 || added != s.lines) {
            std::fprintf(stderr, "round %ld: %ld of %d events stored\n", r + 1, added, s.lines);
            status = 1;
            continue;
          }
          rate[visitors ? 1 : 0] = s.lines / seconds;
        }
        if (rate[0] > 0 && rate[1] > 0) shares.push_back(rate[1] / rate[0]);
        std::printf("round %ld: persons only %.0f events/s, half of the lines a visitor's %.0f "
                    "events/s (%.2f of it)\n",
                    r + 1, rate[0], rate[1], rate[0] > 0 ? rate[1] / rate[0] : 0.0);
      }
      if (!shares.empty()) {
        std::sort(shares.begin(), shares.end());
        std::printf("visitors' share of the persons' pace: median %.2f (%.2f to %.2f)\n",
                    shares[shares.size() / 2], shares.front(), shares.back());
      }
    }

    if (s.live) {
      server.VANTORSERVER_Eventos_Init();
      const auto deadline = Clock::now() + std::chrono::seconds(30);
      while (hub->openConnections() < 1 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const double rate = hub->openConnections() < 1 ? -1 : liveEvents(server, *hub, s, run);
      if (rate > 0)
        std::printf("live events through the hub event channel: %.0f events/s\n", rate);
      else
        status = 1;
    }
    std::fflush(stdout);
    // The SDK's event thread outlives the server object: the process ends
    // here without waiting for it.
    if (s.live) {
      PQfinish(conn);
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      made.reset();
      std::_Exit(status);
    }
  }
  PQfinish(conn);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
