// Visitors' credentials leave the hubs once their visit is over, and the
// visitor rows are tidied.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/media_types.h"
#include "platform/os_delay.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/owner_types.h"
#include "utils/pg_result.h"
#include "utils/sinc_codes.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kVisitorCheck = "VANTOR_checkVisitantes";
// User rows of visitors.
constexpr int kVisitorUser = OWNER_VISITOR;

using vantor::cadence::kVisitorPassPauseMs;

// Media of visitors whose user row was not edited for 5 days (or never):
// their visit is over, so they leave the hub. A medium without a code is
// left alone (the comparison is not true for NULL).
void markMediaOfIdleVisitors(cVantorServer& server, cBD* lender, std::string* failure) {
  cBD rows(server.config->ConnInfo().c_str(), kVisitorCheck);
  cBD marks(server.config->ConnInfo().c_str(), kVisitorCheck);
  BorrowForCheck(rows, lender);
  BorrowForCheck(marks, lender);
  vantor::db::PgResult media;
  // Only the medium's id is read (the users table holds no visit id to
  // select with it).
  const int count = rows.exec2(
      "select tblmidias.id from  tblmidias  inner join tblusuarios on "
      "tblusuarios.id=tblmidias.user_id where (tblusuarios.tipo=" OWNER_SQL(OWNER_VISITOR)
      " and tblmidias.sinc<>" SINC_SQL(SINC_TO_DELETE) ")  AND ( (tblusuarios.data_edicao < "
      "(now() - interval '5 day') ) or  (tblusuarios.data_edicao IS NULL) )  order by "
      "tblusuarios.data_edicao desc limit 50 offset 0",
      media.slot());
  if (count < 0 && failure->empty()) *failure = std::string("mídias: ") + rows.GetError();
  for (int row = 0; row < count; ++row) {
    int medium = 0;
    if (rows.GetValue(media.get(), row, 0, &medium) != cBD::kOk) continue;
    if (marks.exec2(("update tblmidias set sinc=" SINC_SQL(SINC_TO_DELETE) " where id=" +
                     std::to_string(medium) + ";")
                        .c_str()) < 0 &&
        failure->empty())
      *failure = "mídia " + std::to_string(medium) + ": " + marks.GetError();
  }
}

// Visitors a hub holds that have no medium left (edited more than 10
// minutes ago, so a visitor being registered is not caught between its user
// and its first medium) leave the hub.
void markVisitorsWithoutMedia(cVantorServer& server, cBD* lender, std::string* failure) {
  ZAVT::DataReader users(kVisitorCheck);
  ZAVT::DataReader marks(kVisitorCheck);
  ConnectCheckReader(users, server.config->ConnInfo(), lender);
  ConnectCheckReader(marks, server.config->ConnInfo(), lender);
  if (users.execFmt("SELECT tblusuarios.id AS uid,tblusuarios.id_controladora AS "
                    "cuid,tblmidias.id AS mid FROM tblusuarios LEFT JOIN tblmidias ON "
                    "tblmidias.user_id=tblusuarios.id WHERE tblusuarios.tipo=%d AND "
                    "tblusuarios.id_controladora>0 AND tblmidias.id ISNULL AND "
                    "tblusuarios.data_edicao<(NOW()+'-10 min') AND tblusuarios.sinc!=" SINC_SQL(
                        SINC_TO_REMOVE) " LIMIT 50;",
                    kVisitorUser) < 0 &&
      failure->empty())
    *failure = "visitantes: " + users.error;
  while (users.Read()) {
    const int user = users.GetInt("uid");
    marks.InsertOrUpdateInit();
    marks.set("sinc", std::string(1, SINC_TO_REMOVE));
    if (marks.Update("tblusuarios", user) != 0 && failure->empty())
      *failure = "visitante " + std::to_string(user) + ": " + marks.error;
  }
}

// The Wiegand-26 code of a card word: facility code (bits 16 to 23) and
// card number (bits 0 to 15).
std::string wiegand26(int64_t word) {
  char code[16];
  std::snprintf(code, sizeof code, "%03d.%05d", static_cast<int>((word >> 16) & 0xFF),
                static_cast<int>(word & 0xFFFF));
  return code;
}

// Badge descriptions of card media get the hub's description and the card's
// Wiegand-26 code, once. Passes repeat until none is left, or until a pass
// completes none (their updates keep failing: the next run tries again).
void completeBadgeDescriptions(cVantorServer& server, cBD* lender, std::string* failure) {
  ZAVT::DataReader badges(kVisitorCheck);
  ZAVT::DataReader update(kVisitorCheck);
  ConnectCheckReader(badges, server.config->ConnInfo(), lender);
  ConnectCheckReader(update, server.config->ConnInfo(), lender);
  for (;;) {
    if (badges.execFmt("SELECT * FROM tblcrachas WHERE codedescgerado=0 AND (tipo_midia=%d OR "
                       "tipo_midia=%d);",
                       TIPO_MIDIA_W26, TIPO_MIDIA_W34) < 0) {
      if (failure->empty()) *failure = "crachás: " + badges.error;
      return;
    }
    if (!badges.HasRows()) return;
    int completed = 0;
    while (badges.Read()) {
      u_string description = badges.GetString("descricao");
      u_string hubDescription = badges.GetString("descricao_kordex");
      description.replace(",", ".");
      hubDescription.replace(",", ".");
      bool appended = false;
      // An empty hub description is contained in any text: nothing to add.
      if (!description.ContainsIgnoreCase(hubDescription)) {
        description.appendf(" %s", hubDescription.c_str());
        appended = true;
      }
      const std::string code = wiegand26(std::strtoll(badges.GetString("ns32_0").c_str(), nullptr, 10));
      if (!description.ContainsIgnoreCase(code)) {
        description.appendf(" W26: %s", code.c_str());
        appended = true;
      }
      update.InsertOrUpdateInit();
      // The points that replaced commas reach the row only with an addition.
      if (appended) update.set("descricao", description);
      update.set("codedescgerado", 1);
      const int badge = badges.GetInt("id");
      if (update.Update("tblcrachas", badge) == 0)
        ++completed;
      else if (failure->empty())
        *failure = "crachá " + std::to_string(badge) + ": " + update.error;
    }
    if (completed == 0) return;
    HAL_TaskDelayMs(kVisitorPassPauseMs);
  }
}

// Visitor media already removed from the hub are deleted, 10 a pass, until
// none is left or a pass deletes none.
void deleteRemovedVisitorMedia(cVantorServer& server, cBD* lender, std::string* failure) {
  ZAVT::DataReader media(kVisitorCheck);
  ZAVT::DataReader deletes(kVisitorCheck);
  ConnectCheckReader(media, server.config->ConnInfo(), lender);
  ConnectCheckReader(deletes, server.config->ConnInfo(), lender);
  for (;;) {
    if (media.execFmt("SELECT tblmidias.id FROM tblmidias INNER JOIN tblusuarios ON "
                      "tblusuarios.id=tblmidias.user_id WHERE tblmidias.sinc=" SINC_SQL(
                          SINC_DELETED) " AND tblusuarios.tipo=%d LIMIT 10;",
                      kVisitorUser) < 0) {
      server.task.WriteRecord(kStatusWaiting, kVisitorCheck, 570, "Verificando visitantes. Erro [540]");
      server.startupSteps.watchRetry.Start();
      if (failure->empty()) *failure = "mídias removidas: " + media.error;
      return;
    }
    if (!media.HasRows()) return;
    int deleted = 0;
    while (media.Read()) {
      const int medium = media.GetInt(0);
      // RETURNING tells a delete that removed the row from one that found
      // it changed meanwhile.
      const int n = deletes.execFmt(
          "DELETE FROM tblmidias WHERE id=%d AND sinc=" SINC_SQL(SINC_DELETED) " RETURNING id",
          medium);
      if (n > 0)
        deleted += n;
      else if (n < 0 && failure->empty())
        *failure = "mídia " + std::to_string(medium) + ": " + deletes.error;
    }
    if (deleted == 0) return;
    HAL_TaskDelayMs(kVisitorPassPauseMs);
  }
}

}  // namespace

void cVantorServer::VANTOR_checkVisitantes(cBD* lender) {
  std::string failure;
  task.WriteRecord(kStatusWaiting, kVisitorCheck, 431, "Verificando visitantes [402]");
  markMediaOfIdleVisitors(*this, lender, &failure);
  task.WriteRecord(kStatusWaiting, kVisitorCheck, 462, "Verificando visitantes [433]");
  markVisitorsWithoutMedia(*this, lender, &failure);
  task.WriteRecord(kStatusWaiting, kVisitorCheck, 502, "Verificando visitantes [473]");
  completeBadgeDescriptions(*this, lender, &failure);
  task.WriteRecord(kStatusWaiting, kVisitorCheck, 553, "Verificando visitantes [524]");
  deleteRemovedVisitorMedia(*this, lender, &failure);
  if (failure.empty())
    outages.Worked(kVisitorCheck);
  else
    outages.Failed(kVisitorCheck, failure);
}
