// The version-6 consolidation of the media-table upgrade: the notes,
// documents, relationship and access groups a person's media rows carry
// each on their own are merged and written into every row of the person,
// which is then stamped version 6.
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/data_reader.h"
#include "vantor-server/migration/media_upgrade.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/queue_set.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kVersion6Func = "tblMidiasUpgrade_CheckVersion_6";
constexpr const char* kVersion6Desc = "Verificando cadastros, consolidando";

// Fixed identifiers of the step's records.
constexpr int kVersion6BatchFailedLine = 3421;
constexpr int kVersion6BatchLine = 3429;
constexpr int kVersion6PersonLine = 3441;
constexpr int kVersion6RowsLine = 3451;
constexpr int kVersion6SaveLine = 3461;
constexpr int kVersion6StuckLine = 3465;

// The rows made version 6.
constexpr int kConsolidatedVersion = 6;

// Up to 50 (person, document, note) rows of persons not consolidated yet, in
// person order; consolidated rows leave the selection. A null version is
// never selected.
constexpr const char* kVersion6Batch =
    "SELECT DISTINCT(mpid),doc,obs FROM tblmidias  WHERE versao!=6 AND mpid>0 ORDER BY mpid ASC "
    "LIMIT 50 OFFSET 0 ";

// What a person's rows merge into.
struct PersonData {
  std::string note;
  std::string documents;
  std::string relationship;
  std::vector<int> groups;
};

// Merges the rows at `rows`' cursor onwards: notes, documents and groups
// each once, in the order first seen; the relationship of the last row.
PersonData mergeRows(ZAVT::DataReader& rows) {
  ZAVT::sQueueString notes;
  ZAVT::sQueueString documents;
  ZAVT::sQueueInt groups;
  PersonData merged;
  std::vector<int> rowGroups;
  while (rows.Read()) {
    u_string note = rows.GetString("obs");
    note.trim_entire();
    u_string document = rows.GetString("doc");
    document.trim_entire();
    document.toupper();
    u_string relationship = rows.GetString("vinculo");
    relationship.trim_entire();
    relationship.toupper();
    const u_string description = rows.GetString("descricao");
    if (!note.empty()) {
      // A biometric medium's description says nothing of the person.
      if (!description.empty() && !description.ContainsIgnoreCase("bio"))
        note += " M\u00EDdia: " + description;
      notes.InsertIfNotExist(note);
    }
    if (!document.empty()) documents.InsertIfNotExist(document);
    ZAVT::zavt_vantor::GROUP_String2Vector(rows.GetString("grupos").c_str(), rowGroups);
    for (int group : rowGroups) groups.InsertIfNotExist(group);
    merged.relationship = relationship;
  }
  u_string note, documentsText;
  for (const std::string& n : notes.items()) note += n + "\n";
  for (const std::string& d : documents.items()) documentsText += d + " ";
  merged.note = note.trim();
  merged.documents = documentsText.trim();
  merged.groups = groups.items();
  return merged;
}

}  // namespace

int tblMidiasUpgrade_CheckVersion_6(cVantorServer* server, cBD* lender) {
  MediaUpgradeConnection connection(*server, lender, kVersion6Func);
  ZAVT::DataReader batch(kVersion6Func);
  ZAVT::DataReader rows(kVersion6Func);
  connection.Connect(batch);
  connection.Connect(rows);
  auto fail = [&](int ret, int line, const std::string& desc, const std::string& reason) {
    return MediaUpgradeFailure(*server, ret, kVersion6Func, line, desc, reason);
  };

  for (;;) {
    const int selected = batch.exec(kVersion6Batch);
    if (selected < 0)
      return fail(kStatusDatabaseFailure, kVersion6BatchFailedLine, kVersion6Desc, batch.error);
    if (selected == 0) return 0;
    MediaUpgradeRecord(*server, kVersion6Func, kVersion6BatchLine, kVersion6Desc);
    LOGD("clienteid: %d %s: %d linhas", server->clientId, kVersion6Func, selected);

    // A person whose rows come several times in one batch is consolidated
    // once in it.
    ZAVT::sQueueSet<long long> handled;
    int consolidated = 0;
    long long first = 0;
    while (batch.Read()) {
      // Person ids are bigints of tblmidias.
      const long long person = std::strtoll(batch.GetString(0).c_str(), nullptr, 10);
      if (person < 1)
        return fail(kStatusLoadFailed, kVersion6PersonLine,
                    "Verificando cadastros, consolidando obsp. Erro ao carregar pessoa",
                    "mpid " + batch.GetString(0));
      if (!handled.InsertIfNotExist(person)) continue;
      if (first == 0) first = person;

      // Every row of the person: what is merged is written to all of them,
      // so a row left unread would lose its groups, documents and notes.
      if (rows.execFmt(
              "SELECT mpid,obs,doc,descricao,vinculo,grupos FROM tblmidias WHERE mpid=%lld "
              "ORDER BY id;",
              person) < 0)
        return fail(kStatusDatabaseFailure, kVersion6RowsLine,
                    "Verificando cadastros, consolidando obsp. Erro buscando pessoas", rows.error);
      const PersonData merged = mergeRows(rows);
      if (merged.groups.size() > static_cast<size_t>(ZAVT::zavt_vantor::kGroupListMax))
        LOGW("clienteid: %d pessoa %lld: %zu grupos nas midias, ficam os %d primeiros",
             server->clientId, person, merged.groups.size(), ZAVT::zavt_vantor::kGroupListMax);

      const std::string groups = ZAVT::zavt_vantor::GROUP_Vector2String(merged.groups);
      std::string groupsLiteral;
      if (rows.SqlLiteral(groups, groupsLiteral) != 0)
        return fail(kStatusDatabaseFailure, kVersion6SaveLine,
                    "Verificando cadastros, consolidando. Erro ao salvar", rows.error);
      rows.InsertOrUpdateInit();
      if (!merged.documents.empty()) rows.set("doc", u_string(merged.documents));
      if (!merged.note.empty()) rows.set("obsp", u_string(merged.note));
      if (!merged.relationship.empty()) rows.set("vinculo", u_string(merged.relationship));
      rows.set("grupos", u_string(groups));
      // The hub lets a card in by its groups: a card whose groups change
      // here goes to the hub again.
      rows.setRaw("sinc", "CASE WHEN COALESCE(tblmidias.grupos,'')<>" + groupsLiteral + " THEN " +
                              kMediaUpgradeResendCode + " ELSE tblmidias.sinc END");
      rows.set("versao", kConsolidatedVersion);
      const int changed = MediaUpgradeUpdate(rows, "tblmidias", "mpid=" + std::to_string(person));
      if (changed < 0)
        return fail(kStatusDatabaseFailure, kVersion6SaveLine,
                    "Verificando cadastros, consolidando. Erro ao salvar", rows.error);
      consolidated += changed;
    }
    // Every selected person has rows to stamp, unless something keeps them
    // from changing: the same persons would come back forever.
    if (consolidated == 0)
      return fail(kStatusDatabaseFailure, kVersion6StuckLine, kVersion6Desc,
                  "nenhuma m\u00EDdia consolidada, pessoa " + std::to_string(first));
    ZAVT::sThread::Sleep(vantor::cadence::kConsolidationBatchPauseMs);
  }
}
