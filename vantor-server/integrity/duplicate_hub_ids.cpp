// The duplicate hub-id check: deleted rows give their hub ids back, users and
// media that share a hub id go to the hub again, and media of one type that
// share a number keep one row (duplicate_media_numbers.cpp). Each repair
// erases the hub records it takes from the rows first.
//
// The steps run in a fixed order and the first failure ends the run; what
// earlier steps and groups repaired stays repaired, and the next run starts
// again from the first step. Each group is found by a grouped query and
// repaired with one request, so a database without duplicates costs a
// handful of queries.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media_types.h"
#include "utils/data_reader.h"
#include "vantor-server/integrity/duplicate_id_check.h"
#include "vantor-server/integrity/duplicate_repair.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_report.h"
#include "zavt/log.h"
#include "zavt/u_thread.h"

namespace {

constexpr const char* kFunc = "VANTOR_checkMidia_Duplicated_IdController_01";

// The media types whose numbers are compared, in the order they are taken.
constexpr int kNumberTypes[] = {TIPO_MIDIA_W26, TIPO_MIDIA_W34,     TIPO_MIDIA_HCS,
                                TIPO_MIDIA_HT,  TIPO_MIDIA_BARCODE, TIPO_MIDIA_TECLADO_K0833H,
                                TIPO_MIDIA_LPR};

// Deleted rows are cleared this many at a time (cadences.h: the pause
// between batches).
constexpr int kDeletedBatch = 50;

// The "line" of the records: one number per place.
constexpr int kLineDeletedMedia = 862;
constexpr int kLineDeletedUsers = 884;
constexpr int kLineDeletedQuery = 870;
constexpr int kLineDeletedUpdate = 875;
constexpr int kLineUsers = 905;
constexpr int kLineUsersQuery = 912;
constexpr int kLineUsersErase = 920;
constexpr int kLineUsersUpdate = 930;
constexpr int kLineFingerprints = 955;
constexpr int kLineFingerprintsQuery = 962;
constexpr int kLineFingerprintGroup = 1031;
constexpr int kLineMedia = 1131;
constexpr int kLineMediaQuery = 1138;
constexpr int kLineLookup = 1010;
constexpr int kLineLookupNoRow = 1016;
constexpr int kLineLookupBadId = 1022;
constexpr int kLineMediaErase = 1040;
constexpr int kLineMediaUpdate = 1060;
constexpr int kLineDone = 1248;

constexpr const char* kDescDeletedFailed = "Verificando banco de dados duplicated ids. ERRO";
constexpr const char* kDescUnits = "Verificando id_controladora duplicada unidades";
constexpr const char* kDescMedia = "Verificando id_controladora duplicada midias biometria digital";

// Live fingerprint media, and live media of any type, whose numbers are no
// longer in clear.
#define FINGERPRINT_TYPE "12"
static_assert(TIPO_MIDIA_BIO2 == 12, "the fingerprint type of the groups");
#define FINGERPRINT "(tipo=" FINGERPRINT_TYPE " AND ns32_0=0 AND ns32_1=0) AND " DUPLICATE_LIVE
#define ENCODED "(ns32_0=0 AND ns32_1=0) AND " DUPLICATE_LIVE

// Hub ids held by more than one live row, largest groups first: column 0 the
// count, column 1 the hub id.
#define SHARED_HUB_IDS(table, rows)                                      \
  "SELECT * FROM (\n   SELECT COUNT(*) as t,id_controladora FROM " table \
  "\n   where id_controladora>0 AND " rows                               \
  "\n   GROUP BY (id_controladora)\n   "                                 \
  "ORDER BY COUNT(*) DESC ) AS a\n   WHERE t>1\n"

class HubIdCheck {
 public:
  HubIdCheck(cVantorServer& server, cBD* lender)
      : s_(server), lender_(lender), erase_(server, kFunc) {
    DuplicateConnect(groups_, server, lender);
    DuplicateConnect(lookup_, server, lender);
    DuplicateConnect(writer_, server, lender);
  }

  int Run() {
    LOGD("clienteid: %d", s_.clientId);
    if (int r = clearDeleted("tblmidias", kLineDeletedMedia,
                             "Verificando banco de dados duplicated ids [midias]..."))
      return r;
    if (int r = clearDeleted("tblusuarios", kLineDeletedUsers,
                             "Verificando banco de dados duplicated ids [usuarios]..."))
      return r;
    if (int r = users()) return r;
    if (int r = fingerprints()) return r;
    for (int tipo : kNumberTypes) {
      if (int r = VANTOR_checkMidia_Duplicated_MediaType(&s_, tipo, lender_)) {
        s_.startupSteps.watchRetry.Start();
        return r;
      }
    }
    if (int r = otherMedia()) return r;
    DuplicateRecord(s_, kStatusWaiting, kFunc, kLineDone,
                    "Verificando banco de dados duplicated ids [midias 1248]");
    LOGD("clienteid: %d END", s_.clientId);
    return 0;
  }

 private:
  // Deleted rows that still hold a hub id give it back. Nothing is erased on
  // the hub: the synchronisation took them off it when it deleted them.
  int clearDeleted(const char* table, int line, const char* desc) {
    DuplicateRecord(s_, kStatusWaiting, kFunc, line, desc);
    for (;;) {
      const int rows = lookup_.execFmt(
          "SELECT id FROM %s WHERE %s.sinc=" SINC_SQL(SINC_DELETED) " AND "
          "%s.id_controladora>0 LIMIT %d;",
          table, table, table, kDeletedBatch);
      if (rows < 0) return fail(kLineDeletedQuery, kDescDeletedFailed, "", readerError(lookup_));
      if (rows == 0) return 0;
      while (lookup_.Read()) {
        // A clearing that fails would bring the same rows back on every
        // query: the run ends instead.
        if (groups_.execFmt("UPDATE %s SET id_controladora=0 WHERE %s.id=%d;", table, table,
                            lookup_.GetInt(0)) < 0)
          return fail(kLineDeletedUpdate, kDescDeletedFailed, readerError(groups_));
      }
      ZAVT::sThread::Sleep(vantor::cadence::kDeletedRowsBatchPauseMs);
    }
  }

  // Users that share a hub id all lose it and go to the hub again, each
  // under a new one; the user record goes from the hub with the media filed
  // under it.
  int users() {
    DuplicateRecord(s_, kStatusWaiting, kFunc, kLineUsers,
                    "Verificando banco de dados duplicated ids [usuarios 905]...");
    return forEachGroup(SHARED_HUB_IDS("tblusuarios", DUPLICATE_LIVE), kLineUsersQuery,
                        [this](int count, int hubId) { return userGroup(count, hubId); });
  }

  int userGroup(int count, int hubId) {
    if (lookup_.execFmt("SELECT DISTINCT id_controladora FROM tblmidias WHERE id_controladora>0 "
                        "AND COALESCE(sinc,'') NOT IN " SINC_LEFT_THE_HUB_CODES
                        " AND (user_id IN (SELECT id FROM tblusuarios WHERE id_controladora=%d "
                        "AND " DUPLICATE_LIVE ") OR user_id_ct=%d) ORDER BY 1",
                        hubId, hubId) < 0)
      return fail(kLineUsersQuery, kDescUnits, readerError(lookup_));
    std::vector<uint32_t> media;
    while (lookup_.Read()) media.push_back(static_cast<uint32_t>(lookup_.GetInt(0)));
    if (!erase_.Erase(media, static_cast<uint32_t>(hubId), "id_controladora repetido"))
      return hubFailure(kLineUsersErase, kDescUnits);

    writer_.setModeQueryString(true, false);
    writer_.InsertOrUpdateInit();
    writer_.set("id_controladora", 0);
    writer_.setConcact("log_operacoes_sys", DuplicateLogEntry(kFunc, __LINE__));
    writer_.setRaw("sinc", SINC_SQL(SINC_TO_SEND));
    writer_.Update("tblusuarios", " id_controladora=%d AND " DUPLICATE_LIVE ";\n", hubId);
    std::string request = captured();
    DuplicateRequeueErased(writer_, kFunc, __LINE__, media, &request);
    writer_.setModeQueryString(false, false);
    if (writer_.exec(request) < 0) return fail(kLineUsersUpdate, kDescUnits, readerError(writer_));
    SincLog(vantor::log::Level::info, s_.clientId, kFunc,
            std::to_string(count) + " usuarios com o id_controladora " + std::to_string(hubId) +
                ": todos gravados de novo com ids novos");
    return 0;
  }

  // Fingerprints that share a hub id all lose it, and their numbers, and go
  // to the hub again.
  int fingerprints() {
    DuplicateRecord(s_, kStatusWaiting, kFunc, kLineFingerprints,
                    "Verificando banco de dados duplicated ids [midias 955]...");
    return forEachGroup(SHARED_HUB_IDS("tblmidias", FINGERPRINT), kLineFingerprintsQuery,
                        [this](int count, int hubId) { return fingerprintGroup(count, hubId); });
  }

  int fingerprintGroup(int count, int hubId) {
    int id = 0;
    if (int r = lookUp("SELECT id FROM tblmidias WHERE " FINGERPRINT " AND id_controladora=" +
                           std::to_string(hubId) + " ORDER BY id DESC LIMIT 1",
                       &id))
      return r;
    DuplicateRecord(s_, kStatusWaiting, kFunc, kLineFingerprintGroup,
                    "Verificando banco de dados duplicated ids [midias 1031]...");
    if (!eraseMedium(hubId)) return hubFailure(kLineMediaErase, kDescMedia);

    writer_.setModeQueryString(true, false);
    writer_.InsertOrUpdateInit();
    writer_.set("id_controladora", 0);
    writer_.setConcact("log_operacoes_sys", DuplicateLogEntry(kFunc, __LINE__));
    writer_.set("ns32_0", 0);
    writer_.set("ns32_1", 0);
    writer_.set("ns32_0c", 0);
    writer_.set("ns32_1c", 0);
    writer_.setRaw("sinc", DuplicateResendCode());
    writer_.Update("tblmidias", " " FINGERPRINT " AND id_controladora=%d;\n", hubId);
    if (int r = runMediaRequest(captured(), hubId)) return r;
    SincLog(vantor::log::Level::info, s_.clientId, kFunc,
            std::to_string(count) + " biometrias com o id_controladora " + std::to_string(hubId) +
                ": todas gravadas de novo com ids novos");
    return 0;
  }

  // Media that share a hub id: the one edited first keeps it and goes to
  // the hub again under it, the others go as new records.
  int otherMedia() {
    DuplicateRecord(s_, kStatusWaiting, kFunc, kLineMedia,
                    "Verificando banco de dados duplicated ids [midias 1131]");
    return forEachGroup(SHARED_HUB_IDS("tblmidias", ENCODED), kLineMediaQuery,
                        [this](int count, int hubId) { return mediaGroup(count, hubId); });
  }

  int mediaGroup(int count, int hubId) {
    int kept = 0;
    if (int r = lookUp("SELECT id FROM tblmidias WHERE " ENCODED " AND id_controladora=" +
                           std::to_string(hubId) + " ORDER BY data_edicao ASC LIMIT 1",
                       &kept))
      return r;
    if (!eraseMedium(hubId)) return hubFailure(kLineMediaErase, kDescMedia);

    // The kept row keeps its hub id unless its owner has left the hub: then
    // it is deleted, and a deleted row holds no hub id.
    writer_.setModeQueryString(true, false);
    writer_.InsertOrUpdateInit();
    writer_.setRaw("sinc", DuplicateResendCode());
    writer_.setConcact("log_operacoes_sys", DuplicateLogEntry(kFunc, __LINE__));
    writer_.setRaw("id_controladora", std::string("CASE WHEN ") + kSincOwnerLeftTheHub +
                                          " THEN 0 ELSE id_controladora END");
    writer_.Update("tblmidias", " id=%d AND " ENCODED ";\n", kept);
    std::string request = captured();
    writer_.InsertOrUpdateInit();
    writer_.set("id_controladora", 0);
    writer_.setConcact("log_operacoes_sys", DuplicateLogEntry(kFunc, __LINE__));
    writer_.setRaw("sinc", DuplicateResendCode());
    writer_.Update("tblmidias", " id<>%d AND " ENCODED " AND id_controladora=%d;\n", kept, hubId);
    if (int r = runMediaRequest(request + captured(), hubId)) return r;
    SincLog(vantor::log::Level::info, s_.clientId, kFunc,
            std::to_string(count) + " midias com o id_controladora " + std::to_string(hubId) +
                ": fica com a midia " + std::to_string(kept) +
                ", as outras gravadas de novo com ids novos");
    return 0;
  }

  // Walks the hub ids that `query` finds shared, largest groups first, and
  // repairs each with repair(count, hubId) until one fails.
  template <typename Repair>
  int forEachGroup(const char* query, int failLine, Repair repair) {
    if (groups_.exec(query) < 0) return fail(failLine, kDescUnits, readerError(groups_));
    while (groups_.Read())
      if (int r = repair(groups_.GetInt(0), groups_.GetInt(1))) return r;
    return 0;
  }

  bool eraseMedium(int hubId) {
    return erase_.Erase({static_cast<uint32_t>(hubId)}, 0, "id_controladora repetido");
  }

  // A media group's updates with the rows that still claim the erased hub
  // record `hubId` sent back to the queue, as one request: all of it or
  // nothing.
  int runMediaRequest(std::string request, int hubId) {
    DuplicateRequeueErased(writer_, kFunc, __LINE__, {static_cast<uint32_t>(hubId)}, &request);
    writer_.setModeQueryString(false, false);
    if (writer_.exec(request) < 0) return fail(kLineMediaUpdate, kDescMedia, readerError(writer_));
    return 0;
  }

  // The statement the writer built last in capture mode.
  std::string captured() { return writer_.getQueryString().c_str(); }

  // The row a media group is repaired around: the lookup must give one row
  // with an id above 0.
  int lookUp(const std::string& query, int* id) {
    const int rows = lookup_.exec(query);
    if (rows < 0) return fail(kLineLookup, kDescMedia, readerError(lookup_));
    if (rows == 0 || !lookup_.Read())
      return fail(kLineLookupNoRow, kDescMedia, "Algo deu errado, deveria ter lido registro");
    *id = lookup_.GetInt(0);
    if (*id <= 0) return fail(kLineLookupBadId, kDescMedia, "Algo deu errado, id deveria ser >0");
    return 0;
  }
  static std::string readerError(const ZAVT::DataReader& reader) {
    return std::string("ERRO: ") + kFunc + " " + reader.error.c_str();
  }

  // A failure: its record (with `err` when given), the log line with
  // `reason`, the retry stopwatch restarted, 40.
  int fail(int line, const char* desc, const std::string& err, const std::string& reason) {
    DuplicateFailureLog(s_, kFunc, std::string(desc) + ": " + reason);
    return failed(line, desc, err);
  }
  int fail(int line, const char* desc, const std::string& err) {
    return fail(line, desc, err, err);
  }
  // An erase the hub did not confirm (logged by the erase): the group is
  // left as it was.
  int hubFailure(int line, const char* desc) { return failed(line, desc, erase_.reason()); }
  int failed(int line, const char* desc, const std::string& err) {
    DuplicateRecord(s_, kStatusDatabaseFailure, kFunc, line, desc, err);
    s_.startupSteps.watchRetry.Start();
    return kStatusDatabaseFailure;
  }

  cVantorServer& s_;
  cBD* const lender_;
  DuplicateHubErase erase_;
  // The group queries (and the clearing of deleted rows), the lookups (and
  // the batches of deleted rows), the repairs.
  ZAVT::DataReader groups_{kFunc};
  ZAVT::DataReader lookup_{kFunc};
  ZAVT::DataReader writer_{kFunc};
};

}  // namespace

int VANTOR_checkMidia_Duplicated_IdController_01(cVantorServer* server, cBD* lender) {
  const int result = HubIdCheck(*server, lender).Run();
  // A run that went through ends the check's outage.
  if (result == 0) server->outages.Worked(kDuplicateCheckRoad, "funciona de novo", kFunc, __LINE__);
  return result;
}

int VANTOR_checkMidia_Duplicated_IdController(cVantorServer* server, cBD* lender) {
  // Counted from the moment the run asks for its turn, so that the tick also
  // stays out while a run waits behind another.
  struct Counted {
    std::atomic<int32_t>& runs;
    explicit Counted(std::atomic<int32_t>& r) : runs(r) { ++runs; }
    ~Counted() { --runs; }
  } counted(server->integrity.duplicateCheckRunning);
  std::lock_guard<std::mutex> turn(server->integrity.duplicateCheckLock);
  return VANTOR_checkMidia_Duplicated_IdController_01(server, lender);
}

int VANTOR_checkMidia_Duplicated_IdController(cVantorServer* server) {
  return VANTOR_checkMidia_Duplicated_IdController(server, nullptr);
}
