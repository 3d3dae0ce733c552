// The media stages of the synchronisation pass: the media marked for removal
// leave the hub and their rows are marked (or, a visitor's, deleted); the
// media waiting to be sent are written, a batch at a time, by the media
// write step (SincData_MediaAdd).
#include <cstdio>
#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "platform/debug_printer.h"
#include "utils/sinc_codes.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_hub_ids.h"
#include "vantor-server/sync/sinc_pass.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/time_seam.h"

namespace {

using vantor::cadence::kRetryPauseMs;

// The owner type whose media rows are deleted outright once off the hub.
constexpr int kVisitorOwner = 2;

// The debug printer's line of the media writes.
void mediaDebugLine(int line, const char* text) {
  DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), kSincPassFunc, line);
  DEBUG_Printf("%s", text);
}

}  // namespace

SincStage SincPass::mediaDeletes() {
  std::set<uint32_t> seen;
  for (;;) {
    bool more = false;
    const SincStage end = mediaDeleteBatch(&seen, &more);
    mediaIdsLock.reset();
    if (end != SincStage::done) return end;
    cVantorServer::Yield(1);
    if (!more) return SincStage::done;
  }
}

SincStage SincPass::mediaDeleteBatch(std::set<uint32_t>* seen, bool* more) {
  static const std::string batch =
      std::string("select tblmidias.id,tblmidias.id_controladora,tblmidias.sinc,tblusuarios.tipo "
                  "FROM tblmidias LEFT JOIN tblusuarios ON tblusuarios.id=tblmidias.user_id "
                  "WHERE ") +
      kSincMediaToRemove + " order by tblmidias.data_edicao asc LIMIT 20; ";
  const int count = db.BD_ExecCountQuery(kSincCountMediaDeletes.c_str());
  if (SincPassDebugAll()) SincPassDebugLine(__LINE__, "VERIFICANDO MIDIAS A APAGAR");
  // The batch is read, taken off the hub and marked under the lock on the
  // choice of media hub ids. Another process serving this database reads
  // these rows only once they are marked, so it never sends a removal
  // again; and no reservation hands an id on between the read and the
  // removal, which thus goes only to a row that holds that id, in the state
  // that asked for it.
  mediaIdsLock.emplace(db, "tblmidias");
  if (!mediaIdsLock->held())
    return fail(SincStage::cut, 792, databaseError("Erro bloqueando os ids das mídias"));
  vantor::db::PgResult result;
  const int rows = db.exec2(batch.c_str(), result.slot());
  if (rows < 0) {
    SincPassDebugLine(__LINE__, "ERRO: %s,", db.GetError());
    return fail(SincStage::cut, 792, databaseError("Erro lendo as mídias a apagar"));
  }
  if (SincPassDebugAll()) SincPassDebugLine(__LINE__, "TOTAL DE MIDIAS A APAGAR: %d", rows);
  bool fresh = false;
  for (int row = 0; row < rows; ++row) {
    const SincStage end = deleteMedium(result.get(), row, count, seen, &fresh);
    if (end != SincStage::done) return end;
  }
  *more = rows > 0 && fresh;
  return SincStage::done;
}

SincStage SincPass::deleteMedium(pg_result* rows, int row, int count, std::set<uint32_t>* seen,
                                 bool* fresh) {
  if (!connected()) return SincStage::cut;
  ++s.syncPass.activityCount;
  std::snprintf(current, sizeof current, "SincData. Media Delete: %d / %d", row, count);
  record(kStatusWaiting, 737, current);
  const int code = db.GetInt(rows, row, 2);
  int ownerType = 0;
  db.GetValue(rows, row, 3, &ownerType);
  const bool toDelete = code == SincCodeNumber(SINC_TO_DELETE);
  if (!toDelete && code != SincCodeNumber(SINC_TO_REMOVE)) return SincStage::done;
  uint32_t mediaId = 0;
  uint32_t hubId = 0;
  db.GetValue(rows, row, 0, &mediaId);
  db.GetValue(rows, row, 1, &hubId);
  if (!seen->insert(mediaId).second) return SincStage::done;
  *fresh = true;
  ++s.syncPass.syncDone;
  SincSetText(s.syncPass.syncText, sizeof s.syncPass.syncText, "%06d:> Deletando mídia %d de %d",
              s.syncPass.activityCount.load(), row + 1, count);
  SincPassDebugLine(__LINE__, "%s", s.syncPass.syncText);
  if (hubId != 0) {
    if (const auto end = takeMediumOffTheHub(mediaId, hubId)) return *end;
  }
  // The hub id goes with the code: no stale id is left to remove another
  // credential that the hub gives that id later.
  char sql[400];
  if (toDelete && ownerType == kVisitorOwner) {
    std::snprintf(sql, sizeof sql,
                  "DELETE FROM tblmidias WHERE id=%u AND sinc=" SINC_SQL(SINC_TO_DELETE), mediaId);
  } else if (toDelete) {
    std::snprintf(sql, sizeof sql,
                  "UPDATE tblmidias SET sinc=" SINC_SQL(SINC_DELETED)
                  ",id_controladora=0,data_delete=NOW(),log_operacoes=CONCAT(log_operacoes,'\n',"
                  "NOW(),'\n','Deletado') WHERE id=%u AND sinc=" SINC_SQL(SINC_TO_DELETE),
                  mediaId);
  } else {
    std::snprintf(sql, sizeof sql,
                  "update tblmidias set sinc=" SINC_SQL(SINC_REMOVED)
                  ",id_controladora=0 where id=%d AND sinc=" SINC_SQL(SINC_TO_REMOVE),
                  static_cast<int>(mediaId));
  }
  if (run(sql) < 0)
    return fail(SincStage::cutWithError, 1013,
                databaseError("Erro marcando a mídia " + std::to_string(mediaId) +
                              " como apagada"),
                kRetryPauseMs);
  return SincStage::done;
}

std::optional<SincStage> SincPass::takeMediumOffTheHub(uint32_t mediaId, uint32_t hubId) {
  if (options.dbg_sinc != 0 || options.dbg_db != 0)
    SincPassDebugLine(__LINE__, "CALL: KORDEX_SDK_MediaDelete");
  const int r = KORDEX_SDK_MediaDelete(hub, hubId, errorText, &errorClass);
  if (options.dbg_sinc != 0 || options.dbg_db != 0)
    SincPassDebugLine(__LINE__, "CALL: KORDEX_SDK_MediaDelete()=%d", r);
  if (r != 0) {
    SincSetText(current, sizeof current,
                "DELETANDO MIDIA: midia.id=%d idcontroladora=%d RESPOSTA: %s  ErrDesc: %s",
                static_cast<int>(mediaId), static_cast<int>(hubId), u_Error_Description(r),
                errorText);
    if (SincPassDebugAll()) SincPassDebugLine(__LINE__, "%s", current);
    return fail(SincStage::cutWithError, 792, current,
                vantor::cadence::kRefusedMediumRemovalPauseMs);
  }
  if (SincPassDebugAll())
    SincPassDebugLine(__LINE__, "DELETANDO MIDIA: midia.id=%d idcontroladora=%d RESPOSTA: %d",
                      static_cast<int>(mediaId), static_cast<int>(hubId), r);
  return std::nullopt;
}

SincStage SincPass::mediaWrites(uint32_t ownersAfter, uint32_t ownersUpTo) {
  const std::string query = SincMediaWriteQuery(ownersAfter, ownersUpTo);
  // One record for the whole stage: the loader starts it afresh for every
  // row, and its debug line names the row read before.
  tpMIDIA_SINC record;
  for (;;) {
    LOGD("clienteid: %d VERIFICANDO MIDIAS A GRAVAR. TOTAL: %d", s.clientId, mediaToWrite);
    vantor::db::PgResult result;
    int rows = db.exec2(query.c_str(), result.slot());
    // Card numbers still in clear are encoded with their batch, which is then
    // read again: the hub gets the numbers the stored rows hold.
    const int encoded = rows > 0 ? SincEncodeBatchNumbers(&s, &db, result.get(), rows,
                                                          kSincMediaWriteNumberColumns)
                                 : 0;
    if (encoded < 0)
      return fail(SincStage::cut, 1013,
                  databaseError("Erro codificando os números das mídias a gravar"),
                  kRetryPauseMs);
    if (encoded > 0) rows = db.exec2(query.c_str(), result.slot());
    if (rows < 0)
      return fail(SincStage::cut, 1013, databaseError("Erro lendo as mídias a gravar"),
                  kRetryPauseMs);
    LOGD("Midias a gravar: %d Gravadas %d", mediaToWrite, mediaWritten);
    // The media of the batch new on the hub get their hub ids first, all in
    // one statement, each with its owner's hub id as read here: the one its
    // write names.
    std::map<uint32_t, uint32_t> batchIds;
    if (!reserveBatchHubIds("tblmidias", result.get(), rows, &batchIds, 0, 1,
                            kSincMediaSincLiteral, kSincMediaEditedLiteral, &mediaSeen,
                            kSincMediaOwnerHubId))
      return fail(SincStage::cutWithError, 1013,
                  databaseError("Erro reservando os ids das mídias"), kRetryPauseMs);
    bool fresh = false;
    for (int row = 0; row < rows; ++row) {
      const SincStage end = writeMedium(result.get(), row, rows, batchIds, &record, &fresh);
      if (end != SincStage::done) return end;
    }
    // A short batch was all there was.
    if (rows < kSincMediaWriteBatch || !fresh) return SincStage::done;
  }
}

SincStage SincPass::writeMedium(pg_result* rows, int row, int count,
                                const std::map<uint32_t, uint32_t>& reservedIds,
                                tpMIDIA_SINC* record, bool* fresh) {
  if (!connected()) {
    if (options.dbg_sinc_media != 0) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "Verificando midias a gravar: TOTAL: %d  ----------- NAO CONECTADO AO KORDEX",
                    count);
      mediaDebugLine(__LINE__, text);
    }
    return SincStage::cut;
  }
  ++s.syncPass.activityCount;
  std::snprintf(current, sizeof current, "SincData. Media Add: %d/%d", mediaWritten,
                mediaToWrite);
  this->record(kStatusWaiting, 915, current);
  const int code = db.GetInt(rows, row, 2);
  uint32_t mediaId = 0;
  db.GetValue(rows, row, 0, &mediaId);
  const bool toWrite =
      code == SincCodeNumber(SINC_TO_SEND) || code == SincCodeNumber(SINC_RESEND);
  if (!toWrite || !mediaSeen.insert(mediaId).second) {
    if (options.dbg_sinc_media != 0) mediaDebugLine(__LINE__, "Pulando....");
    return SincStage::done;
  }
  *fresh = true;
  ++s.syncPass.syncDone;
  showMediaProgress();
  if (const auto end = loadMedium(rows, row, reservedIds, record)) return *end;
  return sendMedium(record);
}

void SincPass::showMediaProgress() {
  if (SincPassDebugAll()) {
    SincSetText(s.syncPass.syncText, sizeof s.syncPass.syncText, "%06d:> Salvando midia %d de %d",
                s.syncPass.activityCount.load(), mediaWritten, mediaToWrite);
  } else {
    std::snprintf(current, sizeof current, "%2.2f/100.00 [%d / %d]",
                  static_cast<double>(SincPassPercent(s)), mediaWritten, mediaToWrite);
    SincSetText(s.syncPass.syncText, sizeof s.syncPass.syncText, "Sincronizando mídias: %s",
                current);
  }
  LOGD("clienteid: %d %s", s.clientId, s.syncPass.syncText);
  record(kStatusWaiting, 945, s.syncPass.syncText);
}

std::optional<SincStage> SincPass::loadMedium(pg_result* rows, int row,
                                              const std::map<uint32_t, uint32_t>& reservedIds,
                                              tpMIDIA_SINC* record) {
  const int64_t t0 = vantor::timeseam::monotonicMs();
  const int loaded = VANTOR_MIDIA_Load_SINC_MODE(&s, record, &db, rows, row);
  LOGD("clienteid: %d T: %d ms", s.clientId,
       static_cast<int>(vantor::timeseam::monotonicMs() - t0));
  const uint32_t mediaId = record->mediaId;
  const auto fromBatch = reservedIds.find(mediaId);
  if (fromBatch != reservedIds.end()) record->reservedHubId = fromBatch->second;
  if (loaded == kSincRowTooLong) {
    // Refused before the hub saw it: the id reserved for it goes back.
    if (record->reservedHubId != 0 &&
        run("UPDATE tblmidias SET sinc=sinc" + SincReleaseHubIdSql(record->reservedHubId) +
            " WHERE id=" + std::to_string(mediaId)) < 0)
      return fail(SincStage::cut, 1013,
                  databaseError("Erro devolvendo o id da mídia " + std::to_string(mediaId)),
                  kRetryPauseMs);
    return SincStage::done;
  }
  if (loaded != 0)
    return fail(SincStage::cut, 1013,
                databaseError("Erro lendo a mídia " + std::to_string(mediaId)), kRetryPauseMs);
  if (options.dbg_sinc_media != 0)
    LOGD("MIDIADD:\r\nUID=%d\r\nMID=%d\r\nUIDC=%d\r\nMIDC=%d\r\n",
         static_cast<int>(record->ownerId), static_cast<int>(mediaId),
         static_cast<int>(record->ownerHubId), static_cast<int>(record->hubMediaId));
  return std::nullopt;
}

SincStage SincPass::sendMedium(tpMIDIA_SINC* record) {
  cVantorServer::Yield(1);
  const int64_t t0 = vantor::timeseam::monotonicMs();
  const int r = SincData_MediaAdd(&s, &db, record, &s.syncPass.sdkMedia);
  LOGD("clienteid: %d T: %d ms", s.clientId,
       static_cast<int>(vantor::timeseam::monotonicMs() - t0));
  if (r == 1) {
    // The media write told the operator why (SincData_MediaAdd); the record
    // says the pass ends on it.
    LOGD("ERRO ADICIONANDO MIDIA:ret=(%d) %s", r, u_Error_Description(r));
    this->record(kStatusCommandFailed, 995, "Erro adicionando mídia");
    return fail(SincStage::cutWithError, 995, "", kRetryPauseMs);
  }
  if (r == 0) ++mediaWritten;
  return SincStage::done;
}
