/*
 * Keeps a fixed catalogue of count queries and stores their results in the client's database.
 * checkStatsTables makes sure that each catalogue code has its row in tblstats_tp; generateStats
 * reads the due codes from that table, finds their queries in the catalogue and adds the counts to
 * tblstats. A type without a row in tblstats_tp is therefore not counted, so the check has to come
 * first. The table decides only when a type is due, while the SQL comes from the program alone.
 * Both work on the caller's connection and report to the server's startup channel.
 */
#include "vantor-server/tasks/statistics.h"

#include <string>

#include "platform/debug_printer.h"
#include "platform/media_types.h"
#include "utils/cBD.h"
#include "utils/owner_types.h"
#include "utils/pg_result.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/options.h"

namespace {

// The age bands of the persons' counts, in years; the last has no end.
struct AgeBand {
  // Both ends belong to the band, since ageBandSql compares with >= and <=.
  int from;
  int to;  // -1: none
};
// The order fixes the codes: a band added anywhere but at the end shifts the codes of those after
// it, while rows already stored keep the old ones.
constexpr AgeBand kAgeBands[] = {{0, 3},   {4, 7},   {8, 11},  {12, 15}, {16, 19},
                                 {20, 25}, {26, 30}, {31, 40}, {41, 50}, {51, 60},
                                 {61, 70}, {71, 80}, {81, 90}, {91, -1}};
// Each band takes two codes, male then female, so the 14 bands fill 52 to 79. The next group
// starts at 100, which leaves room for ten more bands.
constexpr int kFirstAgeCode = 52;

// The media rows of persons: the persons' counts read their sex and age.
const std::string kPersonsRegistered = "tipocadastro=" OWNER_SQL(REGISTERED_PERSON);
const std::string kMaleSql = "sexo='M'";
// Takes every value other than 'M'; a null sexo matches neither condition.
const std::string kFemaleSql = "sexo<>'M'";

// The argument is everything after "from", so it may bring its own where clause.
std::string count(const std::string& from) { return "select count(*) from " + from + ";"; }

// Counts distinct names, so a person with several media rows counts once, as do two persons who
// share a name. Types 50 and 51 count rows instead, so the bands need not add up to them.
std::string ageBandSql(const std::string& sex, const AgeBand& band) {
  std::string sql = "select count(DISTINCT(nome)) from tblmidias where " + kPersonsRegistered +
                    " and " + sex +
                    " and (  (now()-nascimento) >= '" + std::to_string(band.from) +
                    " years'::interval";
  // The open band {91, -1} gets only the lower bound.
  if (band.to >= 0)
    sql += " and (now() - nascimento) <= '" + std::to_string(band.to) + " years'::interval";
  return sql + ")";
}

std::vector<StatType> builtInTypes() {
  std::vector<StatType> t = {
      {1, 1, "unidades", "Unidades", count("tblusuarios where tipo=" OWNER_SQL(OWNER_PERSON))},
      {2, 1, "visitantes", "Visitantes",
       count("tblusuarios where tipo=" OWNER_SQL(OWNER_VISITOR))},
      {3, 1, "prestadores", "Prestadores de serviço",
       count("tblusuarios where tipo=" OWNER_SQL(OWNER_SERVICE_PROVIDER))},
      {50, 2, "pessoas", "Sexo masculino",
       count("tblmidias where " + kPersonsRegistered + " and " + kMaleSql)},
      {51, 2, "pessoas", "Sexo feminino",
       count("tblmidias where " + kPersonsRegistered + " and " + kFemaleSql)},
  };
  // The band {4, 7} is the second, so it gets codes 54 and 55 and the range "4-7"; the last gets
  // 78 and 79 and "91+".
  int code = kFirstAgeCode;
  for (const AgeBand& band : kAgeBands) {
    const std::string range = band.to >= 0
                                  ? std::to_string(band.from) + "-" + std::to_string(band.to)
                                  : std::to_string(band.from) + "+";
    t.push_back({code++, 3, "pessoas", "Sexo masculino idade " + range, ageBandSql(kMaleSql, band)});
    t.push_back(
        {code++, 3, "pessoas", "Sexo feminino idade " + range, ageBandSql(kFemaleSql, band)});
  }
  const std::string anyKind =
      count("tblmidias where tipo<>" + std::to_string(TIPO_MIDIA_SOMENTE_CADASTRO));
  // Ends in an open "and", so each use must add a condition. One with "or" needs its own
  // parentheses, because "and" binds tighter.
  const std::string w34 = "tblmidias where (tipo=" + std::to_string(TIPO_MIDIA_W34) + ") and ";
  const std::vector<StatType> media = {
      {100, 4, "midias", "Senhas",
       count("tblmidias where tipo=" + std::to_string(TIPO_MIDIA_TECLADO_K0833H))},
      {101, 4, "midias", "TAGs [adesivo ou cartão] Z.A.V",
       count(w34 + "(tipo_desc='TAG C/NUMERO' or tipo_desc='TAG C/LEITOR')")},
      {102, 4, "midias", "Cartões de proximidade Z.A.V",
       count(w34 + "(tipo_desc='CARTAO C/NUMERO' or tipo_desc='CARTAO C/LEITOR')")},
      {103, 4, "midias", "TAG Adesivo", anyKind},
      {104, 4, "midias", "TAG Cartão", anyKind},
      {105, 4, "midias", "Biometria", anyKind},
      {106, 4, "midias", "Biometria", anyKind},
      {150, 5, "vantors", "Quantidade total de vantors", count("tblvantors")},
  };
  t.insert(t.end(), media.begin(), media.end());
  // The events of each weekday (0 Sunday).
  const char* const days[][2] = {
      {"vantors-dom", "Vantors aos domingos"},      {"vantors-seg", "Vantors às segundas-feiras"},
      {"vantors-ter", "Vantors às terças-feiras"},  {"vantors-qua", "Vantors às quartas-feiras"},
      {"vantors-qui", "Vantors às quintas-feiras"}, {"vantors-sex", "Vantors às sextas-feiras"},
      {"vantors-sab", "Vantors aos sábados"},
  };
  // The index serves as the code's offset, as the row in days and as PostgreSQL's dow value, so
  // days must stay in Sunday to Saturday order. Wednesday is 3, with code 203.
  for (int day = 0; day < 7; ++day)
    t.push_back({200 + day, 6, days[day][0], days[day][1],
                 count("tblvantors where extract(dow from datahora)=" + std::to_string(day))});
  return t;
}

// Null means that the catalogue has no such code. The pointer refers into the static list and
// stays valid after the call.
const StatType* findType(int code) {
  for (const StatType& t : StatTypes())
    if (t.code == code) return &t;
  return nullptr;
}

// Fixed identifiers of the statistics' records in the "startup" channel.
constexpr int kCheckingTablesLine = 3201;
constexpr int kTypeInsertFailedLine = 3202;
constexpr int kCountingLine = 3210;

}  // namespace

// Built on the first call and shared, unchanged, by the later ones.
const std::vector<StatType>& StatTypes() {
  static const std::vector<StatType> types = builtInTypes();
  return types;
}

void VANTOR_Stats() {
  DEBUG_PRINT_HEADER();
  DEBUG_Printf("DESATIVADO CONSUMIA MUITO I/O  26-11-2017");
}

// Adds missing types only; a row already present keeps its stored name and description even if the
// catalogue's texts change. Returns 1 at the first failed insert, leaving the remaining types
// unchecked, and 0 otherwise.
int checkStatsTables(cVantorServer* server, cBD* db) {
  server->startup.WriteRecord(kStatusWaiting, "checkStatsTables", kCheckingTablesLine,
                              "Verificando tabelas de estatísticas");
  for (const StatType& t : StatTypes()) {
    const int found =
        db->exec2(("select * from tblstats_tp where tipo=" + std::to_string(t.code) + ";").c_str());
    if (found < 0) DEBUG_Printf("ERRO: %s", db->GetError());
    // Only a positive result skips the insert; zero and a failed lookup both go on to it.
    if (found > 0) continue;
    if (options.dbg_stats.load() != 0) DEBUG_Printf("%d", t.code);
    // The names and descriptions are the program's own texts.
    const std::string insert = "INSERT INTO tblstats_tp (tipo,nome,descricao,forceupdate) VALUES (" +
                               std::to_string(t.code) + ",'" + t.name + "','" + t.description +
                               "',1);";
    // With forceupdate at 1 the selection in generateStats takes the new type at once, whatever
    // its lastdate.
    if (db->exec2(insert.c_str()) < 0) {
      server->startup.WriteRecord(kStatusDatabaseFailure, "checkStatsTables",
                                  kTypeInsertFailedLine, db->GetError());
      LOGW("clienteid: %d tipo de estatística %d não inserido: %s", server->clientId, t.code,
           db->GetError());
      return 1;
    }
  }
  return 0;
}

// Returns 0 in every case; failures show only in the log and in the types left without a new
// count.
int generateStats(cVantorServer* server, cBD* db) {
  RTCTime now{};
  // The time is the database's because the selection below compares lastdate with the database's
  // now(). It is read once, so all counts of a pass carry the same date.
  if (db->Now(&now) != cBD::kOk) {
    LOGD("clienteid: %d estatísticas: hora do banco de dados não lida: %s", server->clientId,
         db->GetError());
    return 0;
  }
  char when[32];
  cBD::Time2String(&now, when);

  vantor::db::PgResult due;
  // By age alone, a type last counted at 10:00 is due after 11:00. A negative result from a failed
  // selection simply leaves the loop without a pass.
  const int n = db->exec2("select tipo from tblstats_tp where (forceupdate isnull) or forceupdate = "
                          "1 or (now()> (lastdate + INTERVAL '1 hour') or lastdate isnull)",
                          due.slot());
  for (int row = 0; row < n; ++row) {
    int code = 0;
    if (db->GetValue(due.get(), row, 0, &code) != cBD::kOk) continue;
    const StatType* t = findType(code);
    // A row whose code the catalogue does not know has no query to run.
    if (t == nullptr) continue;
    server->startup.WriteRecord(kStatusWaiting, "generateStats", kCountingLine, "Gerando");
    const int counted = db->BD_ExecCountQuery(t->countSql.c_str());
    // A count that failed is no count: nothing is stored for it, and its
    // type stays due.
    if (counted < 0) {
      LOGD("clienteid: %d estatística %d não contada: %s", server->clientId, code, db->GetError());
      continue;
    }
    if (options.dbg_stats.load() != 0)
      DEBUG_Printf("TIPO: %d CONTADOR: %lu", code, static_cast<unsigned long>(counted));
    // A count of 120 for type 52 adds the row (120, 52, when) and sets that type's lastdate to the
    // same time, which starts its next hour.
    const std::string sql = "INSERT INTO tblstats (contador,tipo,data) VALUES (" +
                            std::to_string(counted) + "," + std::to_string(code) + ",'" + when +
                            "');\r\nupdate tblstats_tp set lastdate='" + when +
                            "' where tipo=" + std::to_string(code) + ";\r\n";
    // Both statements or neither: a row not stored leaves the type's date
    // as it was, and the type stays due.
    (void)db->exec2(sql.c_str());
  }
  return 0;
}
