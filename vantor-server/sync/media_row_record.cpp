// The media row record: one row of the media-write query read into the
// form the hub write starts from.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "utils/sinc_codes.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_hub_ids.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/log.h"
#include "zavt/midia_cripto.h"
#include "zavt/options.h"
#include "zavt/text_utils.h"

namespace {

constexpr const char* kFunc = "VANTOR_MIDIA_Load_SINC_MODE";

// Columns of the media-write query.
enum Col {
  kId = 0, kHubId = 1, kOwnerId = 4, kEnabled = 5, kGroups = 6, kType = 7, kNs0 = 8, kNs1 = 9,
  kTemplate = 10, kOption = 12, kOwnerHubId = kSincMediaOwnerHubId, kTemplate1 = 15, kNs0c = 16,
  kNs1c = 17, kMpid = 18, kMveicid = 19,
};

bool hexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// 512 bytes, each as two hex digits, separated by blanks.
bool fingerprintTemplateValid(const char* text) {
  if (std::strlen(text) <= 1534) return false;
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  utils_trim(copy.data());
  std::vector<char*> fields(512);
  if (u_split_string_safed(copy.data(), ' ', fields.data(), 512) != 512) return false;
  for (const char* field : fields)
    if (std::strlen(field) != 2 || !hexDigit(field[0]) || !hexDigit(field[1])) return false;
  return true;
}

int hexByte(const char* p) {
  if (!hexDigit(p[0]) || !hexDigit(p[1])) return -1;
  const char two[3] = {p[0], p[1], '\0'};
  return static_cast<int>(std::strtol(two, nullptr, 16));
}

// A byte count (four hex digits) between 200 and 512, then exactly that
// many bytes as hex digits: a character that is not one would reach the hub
// as a byte nobody wrote, and the hub would read a template whose length
// disagrees with its header.
bool faceTemplateValid(const char* text) {
  // Blanks around it are not part of it (the hub write trims them).
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  size_t length = std::strlen(text);
  while (length > 0 && std::strchr(" \t\r\n", text[length - 1]) != nullptr) --length;
  if (length < 4) return false;
  const int high = hexByte(text);
  const int low = hexByte(text + 2);
  if (high < 0 || low < 0) return false;
  const int n = high * 256 + low;
  if (n < 200 || n > 512 || length != 4 + 2 * static_cast<size_t>(n)) return false;
  for (size_t i = 4; i < length; ++i)
    if (!hexDigit(text[i])) return false;
  return true;
}

// A template longer than its column allows never stops the process: the row
// leaves the send set as refused, with the reason, unless it changed since.
// A medium already on the hub leaves it first (its record there is no
// longer what the database says) and gives its hub id back; while the hub
// has not removed it the row stays as it is, to be tried again.
int markTooLong(cVantorServer* server, cBD* db, const tpMIDIA_SINC& record, const char* column) {
  const uint32_t mediaId = record.mediaId;
  if (record.hubMediaId != 0 && !SincTakeMediumOffTheHub(server, record.hubMediaId, mediaId))
    return kSincRowTooLong;
  char reason[160];
  std::snprintf(reason, sizeof reason, "Template longo demais (%s)", column);
  char head[512];
  std::snprintf(head, sizeof head,
                "UPDATE tblmidias SET sinc=" SINC_SQL(SINC_REFUSED) ",sinc_error='%s',"
                "log_operacoes_sys=CONCAT(log_operacoes_sys,'Marcado como erro em %s. Erro: %s')",
                reason, StatusDateNow().c_str(), reason);
  const std::string sql = head + SincReleaseHubIdSql(record.hubMediaId) + " WHERE id=" +
                          std::to_string(mediaId) +
                          " AND (sinc IS NULL OR sinc IN " SINC_TO_WRITE_CODES ")";
  if (db->exec2(sql.c_str()) < 0) {
    LOGE("clienteid: %d midia %u: %s", server->clientId, mediaId, db->GetError());
    return 1;
  }
  LOGW("clienteid: %d midia %u: %s", server->clientId, mediaId, reason);
  return kSincRowTooLong;
}

}  // namespace

const char kSincMediaSentContent[] =
    "ROW(tblmidias.user_id,tblmidias.tipo,tblmidias.habilitado,tblmidias.grupos,"
    "tblmidias.ns32_0c,tblmidias.ns32_1c,tblmidias.mpid,tblmidias.mveicid)::text";

// 1 unless the medium holds no hub id, or is filed under its owner's hub id
// already (sinc_hub_ids.h); 1 as well when a value is missing. One a write
// in flight names already costs its hold statement, which then counts one
// more write: a look-up of the writes in flight here would be a subquery per
// waiting row, which the planner may run for every row of the queue before
// it keeps the batch.
const std::string kMayNameAnUnheldUser =
    "COALESCE((tblmidias.id_controladora>0 AND COALESCE(tblmidias.user_id_ct,0)<>"
    "tblusuarios.id_controladora)::int,1)";

std::string SincMediaRowStateColumns() {
  return std::string("COALESCE(quote_literal(tblmidias.sinc),'NULL'), "
                     "COALESCE(quote_literal(tblmidias.data_edicao::text),'NULL'), "
                     "COALESCE(quote_literal(") +
         kSincMediaSentContent + "),'NULL')";
}

std::string SincMediaWriteQuery(uint32_t ownersAfter, uint32_t ownersUpTo) {
  std::string query =
      std::string(
          "select tblmidias.id as mid, tblmidias.id_controladora as midc, tblmidias.sinc, "
          "tblusuarios.id_controladora, tblusuarios.id as uid, tblmidias.habilitado, "
          "tblmidias.grupos, tblmidias.tipo, tblmidias.ns32_0, tblmidias.ns32_1, "
          "tblmidias.template,tblmidias.descricao, tblmidias.sinc_option, "
          "tblmidias.id_controladora, tblusuarios.id_controladora  as user_id_controladora, "
          "tblmidias.template1, tblmidias.ns32_0c,tblmidias.ns32_1c, tblmidias.mpid,"
          "tblmidias.mveicid, ") +
      SincMediaRowStateColumns() + ", " + kMayNameAnUnheldUser +
      std::string(" from tblmidias "
          "inner join tblusuarios on "
          "tblmidias.user_id=tblusuarios.id where ") +
      kSincMediaToWrite;
  if (ownersUpTo != 0)
    query += " and tblmidias.user_id>" + std::to_string(ownersAfter) +
             " and tblmidias.user_id<=" + std::to_string(ownersUpTo);
  return query + " order by tblmidias.data_edicao asc LIMIT " +
         std::to_string(kSincMediaWriteBatch) + " ";
}

const std::string kSincMediaWriteQuery = SincMediaWriteQuery(0, 0);

const SincNumberColumns kSincMediaWriteNumberColumns = {kId, kNs0, kNs1, kNs0c, kNs1c};

int VANTOR_MIDIA_Load_SINC_MODE(cVantorServer* server, tpMIDIA_SINC* record, cBD* db,
                                pg_result* result, int row) {
  // The record starts empty for every row.
  const uint32_t previousId = record->mediaId;
  *record = tpMIDIA_SINC{};
  if (options.dbg_sinc_media != 0) {
    DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), kFunc, __LINE__);
    DEBUG_Printf("LENDO: %d", static_cast<int>(previousId));
  }
  db->GetValue(result, row, kId, &record->mediaId);
  db->GetValue(result, row, kHubId, &record->hubMediaId);
  db->GetValue(result, row, kOwnerId, &record->ownerId);
  // Enabled unless the row says 2 (disabled).
  uint8_t enabled = 0;
  db->GetValue(result, row, kEnabled, &enabled);
  record->enabled = enabled == 2 ? 0 : 1;
  db->GetValue(result, row, kType, &record->mediaType);
  // Group slots, one number per ';'-separated field.
  char groups[256];
  db->GetValue(result, row, kGroups, groups, sizeof groups, kFunc, true);
  char* fields[20] = {};
  const int n = u_split_string_safed(groups, ';', fields, 20);
  for (int k = 0; k < n; ++k) record->groups[k] = static_cast<uint8_t>(utils_atoi(fields[k]) & 0xFF);
  db->GetValue(result, row, kOption, &record->option);
  db->GetValue(result, row, kOwnerHubId, &record->ownerHubId);
  record->sincLiteral = db->GetString(result, row, kSincMediaSincLiteral).c_str();
  record->editedLiteral = db->GetString(result, row, kSincMediaEditedLiteral).c_str();
  record->contentLiteral = db->GetString(result, row, kSincMediaContentLiteral).c_str();
  int unheld = 1;
  db->GetValue(result, row, kSincMediaMayNameAnUnheldUser, &unheld);
  record->mayNameAnUnheldUser = unheld != 0;
  // The description names the person, the vehicle or else the medium.
  int mpid = 0;
  int mveicid = 0;
  db->GetValue(result, row, kMpid, &mpid);
  db->GetValue(result, row, kMveicid, &mveicid);
  if (mpid > 0)
    std::snprintf(record->description, sizeof record->description, "mpid=%d", mpid);
  else if (mveicid > 0)
    std::snprintf(record->description, sizeof record->description, "mveicid=%d", mveicid);
  else
    std::snprintf(record->description, sizeof record->description, "mid=%d",
                  static_cast<int>(record->mediaId));
  // A template too long for its buffer marks the row; one that is not
  // well formed is sent empty.
  if (record->mediaType == TIPO_MIDIA_BIO) {
    if (db->GetValue(result, row, kTemplate, record->templateText, 2048, kFunc, false) ==
        cBD::kTooLong)
      return markTooLong(server, db, *record, "template");
    if (!fingerprintTemplateValid(record->templateText)) record->templateText[0] = '\0';
  } else if (record->mediaType == TIPO_MIDIA_BIO2) {
    std::vector<char> buffer(32768);
    if (db->GetValue(result, row, kTemplate1, buffer.data(), 32768, kFunc, false) ==
        cBD::kTooLong)
      return markTooLong(server, db, *record, "template1");
    if (std::strlen(buffer.data()) < 2048 && faceTemplateValid(buffer.data()))
      std::snprintf(record->templateText, sizeof record->templateText, "%s", buffer.data());
  }
  // The encoded card numbers, where present, take the place of the clear
  // ones; for a template only the first (its position on the hub), and only
  // when it is not 0.
  db->GetValue(result, row, kNs0, &record->number0);
  db->GetValue(result, row, kNs1, &record->number1);
  uint32_t e0 = 0;
  uint32_t e1 = 0;
  const bool hasE0 = db->GetValue(result, row, kNs0c, &e0) == 0;
  const bool hasE1 = db->GetValue(result, row, kNs1c, &e1) == 0;
  if (SincIsTemplateMedia(record->mediaType)) {
    if (hasE0 && e0 != 0) record->number0 = MIDIA_DeCripto(e0);
  } else {
    if (hasE0) record->number0 = MIDIA_DeCripto(e0);
    if (hasE1) record->number1 = MIDIA_DeCripto(e1);
  }
  return 0;
}
