// The persons step of the media-table upgrade: media rows without a plate
// are grouped by holder name within their unit, and each name becomes (or
// finds) one person of the unit, to which its rows are linked.
#include <map>
#include <string>
#include <vector>

#include "platform/debug_printer.h"
#include "platform/media_types.h"
#include "utils/data_reader.h"
#include "utils/sinc_codes.h"
#include "vantor-server/migration/media_upgrade.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/date_time.h"
#include "zavt/log.h"
#include "zavt/switches.h"
#include "zavt/u_thread.h"

namespace {

constexpr const char* kPersonsFunc = "tblMidiasUpgrade_Criar_MPID";
constexpr const char* kPersonsDesc = "Verificando cadastros, agrupando por nomes/pessoas";

// Fixed identifiers of the step's records.
constexpr int kPersonsStartLine = 3121;
constexpr int kPersonsUnitZeroLine = 3131;
constexpr int kPersonsBatchFailedLine = 3141;
constexpr int kPersonsBatchLine = 3149;
constexpr int kPersonsUnitNameLine = 3161;
constexpr int kPersonsLookUpLine = 3171;
constexpr int kPersonsInsertLine = 3181;
constexpr int kPersonsLinkLine = 3191;
constexpr int kPersonsStuckLine = 3195;

// Media of no unit (user_id 0). Those no hub holds (no hub id, or
// registration only) are deleted; those a hub may hold are sent to removal
// first: the pass takes them off the hub and marks them deleted, which
// drops their hub id, and a later run deletes them.
const std::string kPersonsUnitZero =
    "DELETE FROM tblmidias WHERE user_id=0 AND (COALESCE(id_controladora,0)=0 OR "
    "tipo=" TIPO_MIDIA_SOMENTE_CADASTRO_SQL ");"
    "UPDATE tblmidias SET sinc=" SINC_SQL(SINC_TO_DELETE) " WHERE user_id=0 AND "
    "COALESCE(id_controladora,0)<>0 AND COALESCE(tipo,0)<>" TIPO_MIDIA_SOMENTE_CADASTRO_SQL " AND "
    "COALESCE(sinc,'') NOT IN " SINC_TO_LEAVE_THE_HUB_CODES ";";

// The rows the step links: of a unit, not linked to a person, and no
// vehicle rows (a plate of 7 or more characters, or a vehicle link). A null
// plate is no plate: older clients never wrote the column.
const std::string kPersonsUnlinkedRows =
    "(mpid=0 OR mpid ISNULL) AND (length(COALESCE(veic_placa,''))<7 AND (mveicid<1 OR mveicid "
    "ISNULL)) AND COALESCE(user_id,0)<>0";

// Up to 100 groups of such rows, one per stored name; the last column is
// that name as an SQL literal made by the database: the reader trims the
// texts it reads, and a name that ends in a tab must find its rows. The
// name is upper-cased here, not by the database: a database collated "C"
// leaves accented letters as they are ("João" would be "JOãO"). Linked rows
// leave the selection, so each batch starts at what is still to link.
const std::string kPersonsBatch =
    "SELECT nome,user_id,mpid,tipocadastro,quote_literal(nome) FROM tblmidias\nWHERE " +
    kPersonsUnlinkedRows + "\nGROUP BY (nome,user_id,mpid,tipocadastro)\nLIMIT 100";

// A name as the step compares and stores it: upper-cased as the suite's
// clients do it (accented letters too), white space trimmed.
u_string upperName(u_string name) {
  name.toupper();
  name.trim();
  return name;
}

// The readers of one run of the step.
struct PersonsReaders {
  ZAVT::DataReader batch{kPersonsFunc};
  ZAVT::DataReader writer{kPersonsFunc};
  ZAVT::DataReader unit{kPersonsFunc};
};

// One group of the batch.
struct PersonGroup {
  int unit = 0;
  bool nameIsNull = false;  // the rows' name is null
  std::string nameLiteral;  // the rows' name exactly as stored, as a literal
  u_string key;             // the name upper-cased, trimmed, inner white space one blank
};

// A person of a unit: its id and its name as the step compares it.
struct KnownPerson {
  int id;
  u_string name;
};

class PersonsStep {
 public:
  PersonsStep(cVantorServer& server, cBD* lender)
      : server_(server), connection_(server, lender, kPersonsFunc) {
    connection_.Connect(r_.batch);
    connection_.Connect(r_.writer);
    connection_.Connect(r_.unit);
  }

  int Run();

 private:
  int fail(int line, const std::string& reason) {
    return MediaUpgradeFailure(server_, kStatusDatabaseFailure, kPersonsFunc, line, kPersonsDesc,
                               reason);
  }
  // The person of `group`: its id and the name its rows get. 0 with `*result`
  // set when the step ends here.
  int personOf(const PersonGroup& group, u_string* name, int* result);
  // The id of the unit's person called `name` (compared trimmed and
  // upper-cased, as given or in the form the step stores it); 0 when none,
  // -1 on failure.
  int lookUp(int unit, const std::string& name);
  // A person the step made, for the look-ups of the rest of the batch.
  void remember(int unit, int person, const u_string& name);
  // Links the group's rows to `person`: how many, or -1.
  int link(const PersonGroup& group, int person, const u_string& name);

  cVantorServer& server_;
  MediaUpgradeConnection connection_;
  PersonsReaders r_;
  // The persons of the units the batch has looked at, in id order: read
  // once per unit and batch, since the names are compared upper-cased by
  // the program and the database cannot pick them out itself.
  std::map<int, std::vector<KnownPerson>> persons_;
};

int PersonsStep::lookUp(int unit, const std::string& name) {
  auto known = persons_.find(unit);
  if (known == persons_.end()) {
    if (r_.writer.execFmt("SELECT id,nome FROM tblpessoas WHERE uid=%d ORDER BY id", unit) < 0)
      return -1;
    std::vector<KnownPerson> persons;
    while (r_.writer.Read())
      persons.push_back({r_.writer.GetInt(0), upperName(r_.writer.GetString(1))});
    known = persons_.emplace(unit, std::move(persons)).first;
  }
  const u_string given = upperName(name);
  const u_string stored = MediaUpgradeStoredText(given);
  for (const KnownPerson& person : known->second)
    if (person.name == given || person.name == stored) return person.id;
  return 0;
}

void PersonsStep::remember(int unit, int person, const u_string& name) {
  const auto known = persons_.find(unit);
  if (known != persons_.end()) known->second.push_back({person, upperName(name)});
}

int PersonsStep::personOf(const PersonGroup& group, u_string* name, int* result) {
  if (!group.key.empty()) {
    // The name as it is stored: without control characters, its blanks kept.
    *name = group.key;
    name->leaveOnlyPrintedCharsAndBlanks().trim();
  } else {
    // Rows without a name belong to a person named after the unit. A unit
    // row that is gone names no one: a generated name, as for a unit without
    // a name, so such rows do not hold the upgrade (and the start-up) back;
    // the orphan-media check deals with them.
    const int rows = r_.unit.execFmt(
        "SELECT (TRIM(nome)||' '||TRIM(sobrenome)) FROM tblusuarios WHERE id=%d;", group.unit);
    if (rows < 0) {
      *result = fail(kPersonsUnitNameLine, r_.unit.error);
      return 0;
    }
    *name = upperName(rows > 0 && r_.unit.Read() ? r_.unit.GetString(0) : u_string());
    if (name->empty()) {
      *name = "NOME GERADO PELO SISTEMA: " + ZAVT::sDateTime::TimeStampString();
      return 0;  // never looked up: a new person
    }
  }
  const int person = lookUp(group.unit, *name);
  if (person < 0) {
    *result = fail(kPersonsLookUpLine, r_.writer.error);
    return 0;
  }
  return person;
}

int PersonsStep::link(const PersonGroup& group, int person, const u_string& name) {
  // The group's rows by their name exactly as stored, whatever white space
  // or letter case it holds; the rows of another spelling of the name are
  // another group, which finds the same person.
  std::string byName;
  if (!group.nameIsNull) byName = "nome=" + group.nameLiteral;
  std::string condition = "user_id=" + std::to_string(group.unit) + " AND " + kPersonsUnlinkedRows;
  if (group.key.empty())
    condition +=
        " AND (nome IS NULL OR TRIM(nome)=''" + (byName.empty() ? "" : " OR " + byName) + ")";
  else
    condition += " AND " + byName;
  r_.writer.InsertOrUpdateInit();
  r_.writer.set("nome", name);
  r_.writer.set("mpid", static_cast<long>(person));
  r_.writer.setRaw("sinc", kMediaUpgradeResendCode);
  return MediaUpgradeUpdate(r_.writer, "tblmidias", condition);
}

int PersonsStep::Run() {
  MediaUpgradeRecord(server_, kPersonsFunc, kPersonsStartLine, kPersonsDesc);
  if (r_.writer.exec(kPersonsUnitZero) < 0) return fail(kPersonsUnitZeroLine, r_.writer.error);
  // New persons and linked groups, on the debug printer.
  const bool trace = ZAVTS4I.word[ZAVTS4I_DEBUG].load() != 0;

  for (;;) {
    const int groups = r_.batch.exec(kPersonsBatch);
    if (groups < 0) return fail(kPersonsBatchFailedLine, r_.batch.error);
    if (groups == 0) return 0;
    LOGD("clienteid: %d %s: %d grupos", server_.clientId, kPersonsFunc, groups);

    int linked = 0;
    std::string first;
    // Clients may add persons between batches.
    persons_.clear();
    for (int index = 0; r_.batch.Read(); ++index) {
      PersonGroup group;
      // A null name has no literal (the reader reads a null as empty).
      group.nameLiteral = r_.batch.GetString(4);
      group.nameIsNull = group.nameLiteral.empty();
      group.key = upperName(r_.batch.GetString(0));
      group.key.trim_entire();
      group.unit = r_.batch.GetInt(1);
      if (index == 0) {
        first = "UID: [" + std::to_string(group.unit) + "] NOME: " + group.key;
        MediaUpgradeRecord(server_, kPersonsFunc, kPersonsBatchLine,
                           "Verificando pessoas " + first);
      }

      u_string name;
      int result = 0;
      int person = personOf(group, &name, &result);
      if (result != 0) return result;
      if (person == 0) {
        r_.writer.InsertOrUpdateInit();
        r_.writer.set("uid", static_cast<long>(group.unit));
        r_.writer.set("nome", name);
        r_.writer.setNow("dtcriacao");
        r_.writer.setNow("dtedicao");
        person = r_.writer.Insert("tblpessoas");
        if (person <= 0)
          return fail(kPersonsInsertLine,
                      r_.writer.error.empty() ? "id negativo" : r_.writer.error);
        remember(group.unit, person, name);
        DEBUG_PRINT_WHEN(trace, DEBUG_HEADER_FMT, kPersonsFunc, "PESSOA NOVA: mpid: %d  %s", person,
                         name.c_str());
      }
      const int rows = link(group, person, name);
      if (rows < 0) return fail(kPersonsLinkLine, r_.writer.error);
      linked += rows;
      DEBUG_PRINT_WHEN(trace, DEBUG_HEADER_FMT, kPersonsFunc, "mpid: %d uid: %d idx: %d %s", person,
                       group.unit, index, name.c_str());
    }
    // Every group of a batch holds rows the batch links, unless something
    // keeps them from changing (a trigger of the site's, a client's write in
    // between): the same groups would come back forever.
    if (linked == 0) return fail(kPersonsStuckLine, "nenhuma m\u00EDdia ligada a pessoa, " + first);
    ZAVT::sThread::Sleep(vantor::cadence::kPersonGroupsBatchPauseMs);
  }
}

}  // namespace

int tblMidiasUpgrade_Criar_MPID(cVantorServer* server, cBD* lender) {
  PersonsStep step(*server, lender);
  return step.Run();
}
