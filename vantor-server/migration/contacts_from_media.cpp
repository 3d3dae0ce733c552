// The phones and e-mails that media registered to a person still keep in
// their own columns become contacts of a medium, and each column whose text
// moved is emptied. The media of one unit whose names differ only in
// accents, letter case and surrounding blanks are one person: all their
// contacts go to the first of them, and the hand-over to persons later gives
// them to the person the media share.
#include <string>
#include <utility>

#include "platform/debug_printer.h"
#include "utils/data_reader.h"
#include "utils/owner_types.h"
#include "vantor-server/migration/contacts_migration.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/queue_set.h"
#include "zavt/u_thread.h"

namespace {

constexpr const char* kMediaFunc = "VANTOR_CheckTable_contacts_MoveFromTblMedias";
constexpr const char* kMediaDesc = "Verificando contatos de m\uFFFDdias";

// Units with a medium of a person that still holds a text; each batch starts
// again at the first of them.
constexpr const char* kMediaBatch =
    "SELECT DISTINCT(user_id) FROM tblmidias WHERE (LENGTH(email)>0 OR LENGTH(telefone)>0) AND "
    "tblmidias.tipocadastro=" OWNER_SQL(REGISTERED_PERSON) " ORDER BY user_id ASC LIMIT 20 OFFSET "
    "0;";
// The names of one unit's media that hold a text, without accents.
constexpr const char* kNames =
    "SELECT DISTINCT( sem_acentos(nome) ) FROM tblmidias WHERE user_id=%d AND (LENGTH(email)>0 OR "
    "LENGTH(telefone)>0) AND tblmidias.tipocadastro=" OWNER_SQL(REGISTERED_PERSON) " ";
// The media of one name group (the name as an escaped literal). In the
// order of their ids, so the group's contacts go to the same medium on
// every run.
constexpr const char* kGroupMedia =
    "SELECT id,telefone,email FROM tblmidias WHERE user_id=%d AND "
    "TRIM(UPPER(sem_acentos(nome)))=sem_acentos(%s) AND (LENGTH(email)>0 OR LENGTH(telefone)>0) "
    "AND tipocadastro=" OWNER_SQL(REGISTERED_PERSON) " ORDER BY id";

// Where the move met a unit a second time in one run.
constexpr int kUnitMetTwiceLine = 1843;
// Where a duplicate test failed, for either column.
constexpr int kCountFailedLine = 1909;

// A column of a medium that the move empties once its text is a contact,
// with the places of its failures: the insertion, and emptying the column
// after it or for a contact that was there already.
struct TextColumn {
  const char* column;
  ContactKind kind;
  int insertLine;
  int emptyInsertedLine;
  int emptyExistingLine;
};
constexpr TextColumn kPhoneColumn{"telefone", kContactPhone, 1929, 1947, 1968};
constexpr TextColumn kEmailColumn{"email", kContactEmail, 1998, 2016, 2037};

}  // namespace

int cVantorServer::VANTOR_CheckTable_contacts_MoveFromTblMedias(cBD* lender) {
  ZAVT::DataReader batch(kMediaFunc);
  ZAVT::DataReader names(kMediaFunc);
  ZAVT::DataReader media(kMediaFunc);
  ZAVT::DataReader writer(kMediaFunc);
  for (ZAVT::DataReader* r : {&batch, &names, &media, &writer}) ContactsConnect(*r, *this, lender);
  ContactsRecord(*this, kStatusWaiting, kMediaFunc, 1768, kMediaDesc);

  auto fail = [&](int line, const std::string& reason) {
    ContactsFailure(*this, kStatusDatabaseFailure, kMediaFunc, line, kMediaDesc, "err", reason);
    RetryPause();
    return kStatusDatabaseFailure;
  };
  // Empties one column of a medium; false when the update failed.
  auto empty = [&](const char* column, int medium) {
    writer.Close();
    writer.InsertOrUpdateInit();
    writer.set(column, u_string());
    const bool done = writer.Update("tblmidias", medium) == 0;
    writer.Close();
    return done;
  };

  // The units handled in this run. One met again still has media whose
  // texts the move does not empty (a phone of blanks, a name no group
  // reaches), and would be met in every batch.
  ZAVT::sQueueInt handled;
  for (;;) {
    const int rows = batch.exec(kMediaBatch);
    if (rows < 0) return fail(1831, batch.error);
    if (rows == 0) return 0;
    LOGD("clienteid: %d %s: %d unidades", clientId, kMediaFunc, rows);

    while (batch.Read()) {
      const int unit = batch.GetInt(0);
      if (!handled.InsertIfNotExist(unit)) {
        DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kMediaFunc, kUnitMetTwiceLine);
        DEBUG_Printf("ERRO DE LOGICA");
        // Not a database failure: nothing to wait for before the next run.
        ContactsFailure(*this, kStatusDatabaseFailure, kMediaFunc, kUnitMetTwiceLine, kMediaDesc,
                        "err",
                        "ERRO DE LOGICA: a unidade " + std::to_string(unit) +
                            " tem midias com telefone ou email que nao passam para contatos");
        return kStatusDatabaseFailure;
      }
      if (names.execFmt(kNames, unit) < 0) return fail(1857, names.error);

      while (names.Read()) {
        u_string group = names.GetString(0);
        group.trim();
        group.toupper();
        std::string groupLiteral;
        if (media.SqlLiteral(group, groupLiteral) != 0) return fail(1879, media.error);
        if (media.execFmt(kGroupMedia, unit, groupLiteral.c_str()) < 0)
          return fail(1879, media.error);

        int owner = 0;  // the group's first medium
        while (media.Read()) {
          const int medium = media.GetInt("id");
          if (owner == 0) owner = medium;
          // The phone keeps its punctuation here.
          const ContactTexts row = ContactTextsOf(media);
          const std::pair<TextColumn, std::string> texts[] = {{kPhoneColumn, row.phone},
                                                              {kEmailColumn, row.email}};
          for (const auto& [c, text] : texts) {
            if (text.empty()) continue;
            const ContactMatch contact{owner, kContactOfMedium, c.kind, group, text, true};
            const int found = ContactCount(writer, contact);
            if (found < 0) return fail(kCountFailedLine, writer.error);
            if (found > 0) {
              if (!empty(c.column, medium)) return fail(c.emptyExistingLine, writer.error);
              continue;
            }
            // An insertion that yields no id leaves the column as it is.
            const int id = ContactInsert(writer, contact);
            if (id < 0) return fail(c.insertLine, writer.error);
            if (id > 0 && !empty(c.column, medium)) return fail(c.emptyInsertedLine, writer.error);
          }
        }
      }
    }
    ZAVT::sThread::Sleep(vantor::cadence::kContactsBatchPauseMs);
  }
}
