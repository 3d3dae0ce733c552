// The statistics printouts of the console: what the installation's database
// holds, what waits for the hubs, what the hubs hold, the credentials that
// share a hub id, and the logins.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/media_types.h"
#include "utils/cBD.h"
#include "utils/owner_types.h"
#include "utils/pg_result.h"
#include "utils/sinc_codes.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/job_frame.h"
#include "zavt/console_args.h"
#include "zavt/tcp_print.h"

namespace {

using vantor::db::PgResult;

constexpr const char* kUserStats = "VANTOR_ShowUserStats";
constexpr const char* kLoginStats = "VANTOR_ShowLoginStats";
constexpr const char* kStatsJob = "VANTOR_StatsUsers";

// A row counts as registered unless it is marked for deletion or is a
// full-resynchronisation marker.
#define STATS_REGISTERED(col) \
  "(" col " IS NULL OR " col " NOT IN (" SINC_SQL(SINC_TO_DELETE) "," SINC_SQL(SINC_FULL_RESYNC_MARKER) "))"
// Leaving the hub or a marker: nothing of it is to be synchronised. A media
// row's null code does not count as staying.
#define STATS_STAYING_CODES                                                         \
  "(" SINC_SQL(SINC_TO_DELETE) "," SINC_SQL(SINC_FULL_RESYNC_MARKER) "," SINC_SQL( \
      SINC_TO_REMOVE) "," SINC_SQL(SINC_PARTIAL_RESYNC_MARKER) ")"
// The null test is needed because in SQL a null NOT IN (...) is null, not true, and WHERE would
// drop the row. STATS_MEDIA_STAYING leaves the test out, so there a null code does drop it.
#define STATS_USER_STAYING "(u.sinc IS NULL OR u.sinc NOT IN " STATS_STAYING_CODES ")"
#define STATS_MEDIA_STAYING "m.sinc NOT IN " STATS_STAYING_CODES
// A number is kept in two 32-bit words and either one may be zero: 0 and 5 count as numbered, 0
// and 0 do not.
#define STATS_NUMBERED "(m.ns32_0<>0 OR m.ns32_1<>0)"
// Also accepts a number held only in the two "c" columns. Such a row counts under SINCRONIZAR and
// on the hubs, but not in MIDIAS CADASTRADAS, which tests STATS_NUMBERED.
#define STATS_NUMBERED_EITHER_FORM \
  "(m.ns32_0<>0 OR m.ns32_1<>0 OR m.ns32_0c<>0 OR m.ns32_1c<>0)"
#define STATS_SENDABLE "m.tipo<>" TIPO_MIDIA_SOMENTE_CADASTRO_SQL
// `list` is pasted straight after IN, so it must bring its own parentheses, as "(0,1,2,3)" does.
#define STATS_MEDIA_OF_TIPO(list) \
  "SELECT count(*) FROM tblmidias m WHERE " STATS_REGISTERED("m.sinc") " AND m.tipo IN " list
// A format, not a finished query: the %s takes an optional JOIN, so a literal percent sign added
// here would have to be doubled. Counting distinct ids makes media rows that share a hub id count
// once.
#define STATS_ON_HUB_MEDIA                                                                   \
  "SELECT count(DISTINCT m.id_controladora) FROM tblmidias m %s WHERE m.sinc=" SINC_SQL(    \
      SINC_ON_HUB) " AND " STATS_SENDABLE " AND " STATS_NUMBERED_EITHER_FORM                \
      " AND m.id_controladora>0"

// With a query, `format` is the print format itself and must hold exactly one %d. Without one it
// is printed as plain text.
struct CountLine {
  const char* format;  // "%d" for the count; no query when `query` is null
  const char* query;
};

// The counts before the hubs' section.
const CountLine kRegisteredLines[] = {
    {"\r\nUSUARIOS CADASTRADOS:\t\t%d",
     "SELECT count(*) FROM tblusuarios WHERE " STATS_REGISTERED("sinc")
     " AND tipo=" OWNER_SQL(OWNER_PERSON)},
    {"\r\nVISITANTES CADASTRADOS:\t\t%d",
     "SELECT count(*) FROM tblusuarios WHERE " STATS_REGISTERED("sinc")
     " AND tipo=" OWNER_SQL(OWNER_VISITOR)},
    {"\r\nMIDIAS CADASTRADAS:\t\t%d",
     "SELECT count(*) FROM tblmidias m WHERE " STATS_REGISTERED(
         "m.sinc") " AND " STATS_SENDABLE " AND " STATS_NUMBERED},
    {"\r\nTX CADASTRADOS:     \t\t%d", STATS_MEDIA_OF_TIPO("(0,1,2,3)")},
    {"\r\nRFID WIEGAND 26:    \t\t%d", STATS_MEDIA_OF_TIPO("(4)")},
    {"\r\nRFID WIEGAND 34:    \t\t%d", STATS_MEDIA_OF_TIPO("(7)")},
    {"\r\nBIO TIPO1:            \t\t%d", STATS_MEDIA_OF_TIPO("(5)")},
    {"\r\nBIO TIPO2:            \t\t%d", STATS_MEDIA_OF_TIPO("(12)")},
    {"\r\nSENHA:                \t\t%d", STATS_MEDIA_OF_TIPO("(8)")},
    {"\r\nTICKET:               \t\t%d", STATS_MEDIA_OF_TIPO("(11)")},
    {"\r\nAPENAS CADASTRO:      \t\t%d",
     "SELECT count(*) FROM tblmidias WHERE tipo=" TIPO_MIDIA_SOMENTE_CADASTRO_SQL},
    {"\r\nFOTOS:                \t\t%d", "SELECT count(*) FROM tblfotos"},
    {"\r\n\r\n----------- SINCRONIZAR", nullptr},
    {"\r\nUSUARIOS:\t\t%d",
     "SELECT count(DISTINCT m.user_id) FROM tblmidias m JOIN tblusuarios u ON u.id=m.user_id "
     "WHERE " STATS_USER_STAYING " AND " STATS_SENDABLE " AND " STATS_NUMBERED_EITHER_FORM},
    {"\r\nMIDIAS  :     \t\t%d",
     "SELECT count(*) FROM tblmidias m JOIN tblusuarios u ON u.id=m.user_id "
     "WHERE " STATS_MEDIA_STAYING " AND " STATS_SENDABLE " AND " STATS_NUMBERED_EITHER_FORM},
    {"\r\n\r\n----------- CONTROLADORAS", nullptr},
};

// The %d takes the owner type, filled in by statsFormat before the query is sent.
constexpr const char* kHubUsersOfTipo =
    "SELECT count(DISTINCT id_controladora) FROM tblusuarios WHERE sinc=" SINC_SQL(
        SINC_ON_HUB) " AND tipo=%d AND id_controladora>0";

// The text is cut at 511 characters without notice, and a cut query would reach the database, so a
// longer pattern needs a larger buffer.
std::string statsFormat(const char* pattern, int value) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

void printCount(cBD& db, int channel, const char* line, const std::string& query) {
  u_tcp_fprintf(channel, line, db.BD_ExecCountQuery(query.c_str()));
}

// A 32-bit word of a media number as its eight hexadecimal digits show it,
// whether the column holds it signed or unsigned.
uint32_t numberWord(cBD& db, pg_result* result, int row, int col) {
  // Read as 64 bits and then cut to 32, so both column forms give the same word: "-1" and
  // "4294967295" each become FFFFFFFF. Reading into a 32-bit int would not hold the second.
  std::string text;
  db.GetValue(result, row, col, &text);
  return static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// The media rows of the groups that share a hub id.
void printSharedHubIds(cBD& groupsDb, const char* connText, int channel) {
  // Groups are formed by hub id and sinc together. Three rows of id 7 with codes 1, 1 and 2 make
  // one group of two; two rows of id 7 with different codes make none.
  PgResult groups;
  const int found = groupsDb.exec2(
      "select id_controladora,sinc,count(*) from tblmidias group by id_controladora ,sinc "
      "having count(*)>1 order by count(*) desc ",
      groups.slot());
  u_tcp_fprintf(channel, "\r\n\r\nMIDIAS COM MESMO ID: **********************\r\n");
  u_tcp_fprintf(channel, "\r\nidctrl\t\tsinc\t\tcount\r\n");
  // A failed query gives a negative `found`, so the headings stand alone and the loop does not
  // run.
  for (int row = 0; row < found; ++row) {
    const int hubId = groupsDb.GetInt(groups.get(), row, 0);
    // A letter code reads as 0.
    const int sinc = groupsDb.GetInt(groups.get(), row, 1);
    const int count = groupsDb.GetInt(groups.get(), row, 2);
    u_tcp_fprintf(channel, "\r\n%d\t\t%d\t\t%d", hubId, sinc, count);
    // The hub counts above take only ids over 0, so rows sharing 0 are not competing for one place
    // on a hub: their group line is enough.
    if (hubId == 0) continue;

    u_tcp_fprintf(channel, "\r\n\tMIDIA DUPLICADA *********************************");
    // A connection object and a result for each group, both released at the end of the pass, while
    // the groups' own result stays readable for the next row.
    cBD mediaDb(connText, kUserStats);
    PgResult media;
    // Not narrowed to the group's sinc, so more rows can be listed than the group line counts, and
    // an id that forms two groups has its media listed twice.
    const std::string query =
        "select id,ns32_0,ns32_1,tipo,user_id,descricao from tblmidias where id_controladora=" +
        std::to_string(hubId);
    const int rows = mediaDb.exec2(query.c_str(), media.slot());
    // A failed listing gives up this group only; the following ones are still tried.
    if (rows < 0) continue;
    u_tcp_fprintf(channel, "\r\n\tidctrl\tMID\tUID\ttipo\tns32_0\t\tns32_1");
    for (int m = 0; m < rows; ++m) {
      // The printed order differs from the query's: columns 0, 4, 3, 1, 2 are id, user_id, tipo
      // and the two number words. Reordering the select means changing these indexes too.
      u_tcp_fprintf(channel, "\r\n\t%d\t%d\t%d\t%d\t%08X\t%08X", hubId,
                    mediaDb.GetInt(media.get(), m, 0), mediaDb.GetInt(media.get(), m, 4),
                    mediaDb.GetInt(media.get(), m, 3), numberWord(mediaDb, media.get(), m, 1),
                    numberWord(mediaDb, media.get(), m, 2));
    }
  }
}

}  // namespace

void VANTOR_ShowUserStats(int channel) {
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kUserStats);
  u_tcp_fprintf(channel, "\r\n\r\nESTATISTICAS DE USUARIOS E MIDIAS NO BANCO DE DADOS");
  for (const CountLine& line : kRegisteredLines) {
    // The section headings in the table have no query and pass through "%s", so nothing in them is
    // read as a format.
    if (line.query == nullptr)
      u_tcp_fprintf(channel, "%s", line.format);
    else
      printCount(db, channel, line.format, line.query);
  }
  // Both counts are taken before printing because the total needs them. Ids are distinct within
  // each owner type only, so an id held by a person and by a visitor adds two to the total.
  const int users = db.BD_ExecCountQuery(statsFormat(kHubUsersOfTipo, OWNER_PERSON).c_str());
  const int visitors = db.BD_ExecCountQuery(statsFormat(kHubUsersOfTipo, OWNER_VISITOR).c_str());
  u_tcp_fprintf(channel, "\r\nUSUARIOS:\t\t%d", users);
  u_tcp_fprintf(channel, "\r\nVISITANTES:\t\t%d", visitors);
  u_tcp_fprintf(channel, "\r\nT.U+V:     \t\t%d", users + visitors);
  char query[512];
  // With no JOIN, media whose owner is missing or of another type count as well. The two counts
  // below need not add up to this one: an id shared by a person's and a visitor's media is counted
  // in each of them but once here.
  std::snprintf(query, sizeof query, STATS_ON_HUB_MEDIA, "");
  printCount(db, channel, "\r\nMIDIAS:     \t\t%d", query);
  std::snprintf(query, sizeof query, STATS_ON_HUB_MEDIA,
                "JOIN tblusuarios u ON u.id=m.user_id AND u.tipo=" OWNER_SQL(OWNER_PERSON));
  printCount(db, channel, "\r\nMIDIAS USUARIOS:\t%d", query);
  std::snprintf(query, sizeof query, STATS_ON_HUB_MEDIA,
                "JOIN tblusuarios u ON u.id=m.user_id AND u.tipo=" OWNER_SQL(OWNER_VISITOR));
  printCount(db, channel, "\r\nMIDIAS VISITANTE:\t%d", query);

  // The connection text lives until this call returns, which covers every connection opened inside
  // it.
  printSharedHubIds(db, config->ConnInfo().c_str(), channel);
}

void VANTOR_ShowLoginStats(int channel) {
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kLoginStats);
  u_tcp_fprintf(channel, "\r\n\r\nLOGINS NO BANCO DE DADOS");
  PgResult logins;
  const int rows = db.exec2("select id,login,nome from zavt_login", logins.slot());
  u_tcp_fprintf(channel, "\r\n\r\nLOGINS DO SISTEMA: **********************\r\n");
  // After a failed query only the title is shown; an empty table still gets its column heading.
  if (rows < 0) return;
  u_tcp_fprintf(channel, "\r\nid\t\tlogin\t\tnome\r\n");
  for (int row = 0; row < rows; ++row) {
    // Declared inside the loop so that no text of one login can carry over to the next.
    std::string login, name;
    db.GetValue(logins.get(), row, 1, &login);
    db.GetValue(logins.get(), row, 2, &name);
    u_tcp_fprintf(channel, "\r\n\t%d\t%s\t%s", db.GetInt(logins.get(), row, 0), login.c_str(),
                  name.c_str());
  }
}

int VANTOR_StatsUsers(int argc, char** argv) {
  // Without the switch it returns 0 having printed nothing; with it the process ends below. The
  // login statistics are not part of this job.
  if (u_CMD_Arg_Check(argc, argv, "-stats-users") <= 0) return 0;
  VANTOR_ShowUserStats(kConsoleChannel);
  JOB_Exit(0, kStatsJob, __LINE__);
}
