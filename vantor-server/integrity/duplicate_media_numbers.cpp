// Media of one type that carry the same number: of each set the row edited
// last stays and goes to the hub again as a new record, the others are
// deleted. Every hub record of the set is erased first.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/media_types.h"
#include "utils/data_reader.h"
#include "vantor-server/integrity/duplicate_id_check.h"
#include "vantor-server/integrity/duplicate_repair.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_report.h"
#include "zavt/date_time.h"
#include "zavt/log.h"

namespace {

constexpr const char* kFunc = "VANTOR_checkMidia_Duplicated_MediaType";

// The "line" of the records: one number per place.
constexpr int kLineStart = 546;
constexpr int kLineSetQuery = 561;
constexpr int kLineLookup = 580;
constexpr int kLineNoRow = 586;
constexpr int kLineBadId = 592;
constexpr int kLineErase = 604;
constexpr int kLineUpdate = 660;

constexpr const char* kDescLookup = "Verificando id_controladora duplicada unidades";
constexpr const char* kDescUpdate = "Verificando ns duplicada midia RFID Genérica";

// A candidate of the type: its number held in the encoded columns only, and
// live. A medium whose encoded number is NULL belongs to no set (a NULL would
// be read as the number 0 and found nowhere).
#define CANDIDATE "(tipo=%d AND ns32_0=0 AND ns32_1=0) AND " DUPLICATE_LIVE

class MediaNumbers {
 public:
  MediaNumbers(cVantorServer& server, int tipo, cBD* lender)
      : s_(server), tipo_(tipo), erase_(server, kFunc) {
    DuplicateConnect(sets_, server, lender);
    DuplicateConnect(lookup_, server, lender);
    DuplicateConnect(writer_, server, lender);
  }

  int Run() {
    char desc[160];
    std::snprintf(desc, sizeof desc,
                  "Verificando banco de dados duplicated ids [midias 546] [%d %s]", tipo_,
                  MIDIA_GetTypeName(static_cast<unsigned>(tipo_)));
    DuplicateRecord(s_, kStatusWaiting, kFunc, kLineStart, desc);
    if (sets_.execFmt(
            "SELECT * FROM (\n   SELECT COUNT(*) as t,ns32_0c FROM tblmidias\n   where " CANDIDATE
            " AND ns32_0c IS NOT NULL\n   GROUP BY (ns32_0c)\n   ORDER BY "
            "COUNT(*) DESC ) AS a\n   WHERE t>1\n",
            tipo_) < 0)
      return fail(kLineSetQuery, kDescLookup, readerError(sets_));
    while (sets_.Read()) {
      const int r = repair(sets_.GetInt(0), sets_.GetInt(1));
      if (r != 0) return r;
    }
    return 0;
  }

 private:
  // One set of `size` rows sharing the encoded number `number`.
  int repair(int size, int number) {
    const int rows = lookup_.execFmt("SELECT id FROM tblmidias WHERE ns32_0c=%d AND " CANDIDATE
                                     " ORDER BY data_edicao DESC LIMIT 1;",
                                     number, tipo_);
    if (rows < 0) return fail(kLineLookup, kDescLookup, readerError(lookup_));
    if (rows == 0 || !lookup_.Read())
      return fail(kLineNoRow, kDescLookup, "Algo deu errado, deveria ter lido um registro");
    const int kept = lookup_.GetInt(0);
    if (kept <= 0) return fail(kLineBadId, kDescLookup, "Algo deu errado, o id deve ser >0");

    // Every row of the set loses its hub id: the hub's records go first.
    if (lookup_.execFmt(
            "SELECT DISTINCT id_controladora FROM tblmidias WHERE ns32_0c=%d AND " CANDIDATE
            " AND id_controladora>0 ORDER BY 1",
            number, tipo_) < 0)
      return fail(kLineLookup, kDescLookup, readerError(lookup_));
    std::vector<uint32_t> hubIds;
    while (lookup_.Read()) hubIds.push_back(static_cast<uint32_t>(lookup_.GetInt(0)));
    if (!erase_.Erase(hubIds, 0, "numero repetido"))
      return fail(kLineErase, kDescUpdate, erase_.reason(), /*logged=*/true);

    // The others are deleted and the kept row is written again as a new
    // record, both or neither.
    const std::string now = ZAVT::DateTime_Now().GetDateTimeString().c_str();
    std::string request;
    writer_.setModeQueryString(true, false);
    writer_.InsertOrUpdateInit();
    writer_.set("id_controladora", 0);
    writer_.setConcact("log_operacoes_sys", DuplicateLogEntry(kFunc, __LINE__));
    writer_.setRaw("sinc", SINC_SQL(SINC_DELETED));
    writer_.set("sinc_error", "MIDIA NS DUPLICADO, REMOVIDA PELO SISTEMA AUTOMATICAMENTE: " + now);
    writer_.Update("tblmidias", " id<>%d AND " CANDIDATE " AND ns32_0c=%d;\n", kept, tipo_, number);
    request += writer_.getQueryString().c_str();
    writer_.InsertOrUpdateInit();
    writer_.set("id_controladora", 0);
    writer_.setConcact("log_operacoes_sys", DuplicateLogEntry(kFunc, __LINE__));
    writer_.setRaw("sinc", DuplicateResendCode());
    writer_.set("sinc_error", "MIDIA NS DUPLICADO, REGRAVANDO: " + now);
    writer_.Update("tblmidias", " id=%d;\n", kept);
    request += writer_.getQueryString().c_str();
    DuplicateRequeueErased(writer_, kFunc, __LINE__, hubIds, &request);
    writer_.setModeQueryString(false, false);
    if (writer_.exec(request) < 0) return fail(kLineUpdate, kDescUpdate, readerError(writer_));

    SincLog(vantor::log::Level::info, s_.clientId, kFunc,
            std::to_string(size) + " midias " + MIDIA_GetTypeName(static_cast<unsigned>(tipo_)) +
                " com o mesmo numero: fica a midia " + std::to_string(kept) +
                " (gravada de novo), as outras apagadas");
    return 0;
  }

  static std::string readerError(const ZAVT::DataReader& reader) {
    return std::string("ERRO: ") + kFunc + " " + reader.error.c_str();
  }

  // A failure: its record, the log line (unless the hub erase wrote its
  // own), the retry pause; the sets repaired so far stay repaired.
  int fail(int line, const char* desc, const std::string& err, bool logged = false) {
    DuplicateRecord(s_, kStatusDatabaseFailure, kFunc, line, desc, err);
    if (!logged) DuplicateFailureLog(s_, kFunc, std::string(desc) + ": " + err);
    cVantorServer::RetryPause();
    return kStatusDatabaseFailure;
  }

  cVantorServer& s_;
  const int tipo_;
  DuplicateHubErase erase_;
  // The set query, the per-set lookups, the updates.
  ZAVT::DataReader sets_{kFunc};
  ZAVT::DataReader lookup_{kFunc};
  ZAVT::DataReader writer_{kFunc};
};

}  // namespace

int VANTOR_checkMidia_Duplicated_MediaType(cVantorServer* server, int tipo, cBD* lender) {
  return MediaNumbers(*server, tipo, lender).Run();
}
