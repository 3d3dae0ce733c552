// The pull of a hub's own stored event log: the older road of access events,
// beside the history files master hubs upload.
//
// One pull handles at most one stored event. It asks the hub for the next
// one, reads its CSV line and stores it through the CSV save; the event is
// then deleted on the hub, or, when the save could not store it, handed back
// to be offered again after the others. An event leaves the hub only after
// it was stored (or when it is empty), so nothing is lost between the two;
// a delete the hub missed brings the event back, and the storage's
// duplicate check stores it once.
//
// The pull reads and deletes stored events only: it writes nothing of the
// users and credentials the hub holds. Its progress goes to the "tasklong"
// channel; each outcome loads TimerSincHistorico with the wait before the
// next pull.
#include <optional>
#include <string>
#include <vector>

#include "hub-sdk/kordex_link.h"
#include "hub-sdk/kordex_stored_events.h"
#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kPullFunc = "SincHistorico";
// The room of the event line: the hub's line holds at most 1023 Latin-1
// characters, which the SDK hands over in UTF-8, up to two bytes each (and a
// terminator).
constexpr int kStoredEventLineChars = 1023;
constexpr int kStoredEventTextSize = 2 * kStoredEventLineChars + 1;
// The hub's next stored event (the start index) and the selector of the ask.
constexpr int kNextStoredEvent = -1;
constexpr int kStoredEventSelector = 0;

// Fixed identifiers of the "tasklong" records of a pull.
enum PullRecordLine : int {
  kLinePullIndexWait = 1641,
  kLinePullStart = 1652,
  kLinePullReading = 1664,
  kLinePullSaving = 1677,
  kLinePullRead = 1683,
  kLinePullReadLater = 1690,
  kLinePullFailure = 1702,
  kLinePullNothingRead = 1711,
};

// How a pull ended, for the wait before the next one.
enum class PullEnd { handled, failed, nothingRead };

int waitAfter(PullEnd end, bool clockSet) {
  using namespace vantor::cadence;
  switch (end) {
    case PullEnd::handled:
      return clockSet ? kStoredEventPullAfterHandledClockSetMs : kStoredEventPullAfterHandledMs;
    case PullEnd::failed:
      return clockSet ? kStoredEventPullAfterFailureClockSetMs : kStoredEventPullAfterFailureMs;
    case PullEnd::nothingRead:
      return clockSet ? kStoredEventPullAfterEmptyClockSetMs : kStoredEventPullAfterEmptyMs;
  }
  return kStoredEventPullAfterFailureMs;
}

bool pullTracing() { return options.dbg_eventos != 0 || options.dbg_all != 0; }

#define PULL_TRACE(...) DEBUG_PRINT_WHEN(pullTracing(), DEBUG_HEADER_FMT, kPullFunc, __VA_ARGS__)

// One pull on a hub whose link is usable.
class StoredEventPull {
 public:
  StoredEventPull(cVantorServer& server, cBD* lender)
      : server_(server),
        hub_(server.config->HubHandle()),
        db_(server.config->ConnInfo().c_str(), kPullFunc) {
    // Borrowing opens nothing: the lender connects (if it has not) at the
    // save, so an empty log costs no connection.
    if (lender != nullptr) db_.BorrowConnection(*lender);
  }

  // The outcome, or none when the pull stopped without one (a hand-back the
  // hub did not confirm leaves the timer as the hand-back loaded it).
  std::optional<PullEnd> Run() {
    record(kStatusWaiting, kLinePullStart, "Verificando");
    int first = 0;
    unsigned id = 0;
    if (KORDEX_SDK_EVT_Has(hub_, kNextStoredEvent, &first, &id, kStoredEventSelector) !=
        KORDEX_SDK_RESULT_OK)
      id = 0;
    if (id == 0) return nothingRead();
    PULL_TRACE("ID: %u", id);
    // The hub's ids are 32-bit; the commands and the texts take them signed.
    const int eventId = static_cast<int>(id);
    if (eventId >= 0) record(kStatusWaiting, kLinePullReading, "Lendo: " + std::to_string(id));

    char text[kStoredEventTextSize] = {};
    const int read = KORDEX_SDK_EVT_Read(hub_, eventId, KORDEX_SDK_EVT_MODE_RAW, text, sizeof text);
    if (read == KORDEX_SDK_RESULT_NO_ANSWER) {
      PULL_TRACE("ERRO LENDO EVENTO ID: %d ret=%d", eventId, read);
      return PullEnd::failed;
    }
    if (read != KORDEX_SDK_RESULT_OK) {
      PULL_TRACE("ERRO LENDO EVENTO ID: %d ret=%d", eventId, read);
      return nothingRead();
    }
    if (text[0] == '\0') {
      const int erased = KORDEX_SDK_EVT_Delete(hub_, eventId);
      if (erased == KORDEX_SDK_RESULT_OK) return PullEnd::handled;
      PULL_TRACE("ERRO APAGANDO EVENTO ID: %d ret=%d", eventId, erased);
      return PullEnd::failed;
    }
    return save(eventId, text);
  }

 private:
  std::optional<PullEnd> save(int eventId, const char* utf8) {
    // The SDK hands the line over in UTF-8; the CSV save takes it as the hub
    // wrote it, in Latin-1.
    std::string latin1;
    Utf8ToLatin1Replacing(utf8, latin1);
    std::vector<char> line(latin1.begin(), latin1.end());
    line.push_back('\0');

    record(kStatusWaiting, kLinePullSaving, "Salvando: " + std::to_string(eventId));
    u_string reason;
    const int saved = server_.VANTOR_EVENTO_Save(&db_, line.data(), 0, &reason);
    if (saved == 0) {
      record(kStatusWaiting, kLinePullRead,
             "Lido registro de eventos ID: " + std::to_string(eventId));
      server_.eventRoad.TimerSincHistorico = vantor::cadence::kStoredEventHandledMs;
      // A delete the hub misses brings the event back to a later pull, which
      // finds it stored already.
      const int erased = KORDEX_SDK_EVT_Delete(hub_, eventId);
      if (erased != KORDEX_SDK_RESULT_OK)
        PULL_TRACE("ERRO APAGANDO EVENTO ID: %d ret=%d", eventId, erased);
      return PullEnd::handled;
    }
    if (saved == kEventNoLayout) {
      LOGD("clienteid: %d evento ID: %d sem leiaute: %s", server_.clientId, eventId,
           reason.c_str());
      record(kStatusWaiting, kLinePullReadLater,
             "Marcando registro de eventos ID: " + std::to_string(eventId) + " para lêr depois");
      server_.eventRoad.TimerSincHistorico = vantor::cadence::kStoredEventHandledMs;
      const int handedBack = KORDEX_SDK_EVT_ReadAfter(hub_, eventId);
      if (handedBack == KORDEX_SDK_RESULT_OK) return PullEnd::handled;
      PULL_TRACE("ERRO MARCANDO EVENTO ID: %d ret=%d", eventId, handedBack);
      cVantorServer::Yield(0);
      return std::nullopt;
    }
    LOGE("clienteid: %d ERRO SALVANDO NO BD: EVENTO ID: %d: ret=%d [%s] %s: %s", server_.clientId,
         eventId, saved, u_Error_Description(saved),
         vantor::log::Excerpt(Latin1ToUtf8(line.data())).c_str(), reason.c_str());
    record(kStatusCommandFailed, kLinePullFailure,
           "Erro lendo registro de eventos ID: " + std::to_string(eventId) + "\n");
    // Handed back whatever the hub answers: an event not stored stays on it.
    KORDEX_SDK_EVT_ReadAfter(hub_, eventId);
    return PullEnd::failed;
  }

  PullEnd nothingRead() {
    cVantorServer::Yield(0);
    record(kStatusWaiting, kLinePullNothingRead, "Nenhum evento lido!");
    return PullEnd::nothingRead;
  }

  void record(int ret, int line, const std::string& desc) {
    server_.tasklong.WriteRecord(ret, kPullFunc, line, desc);
  }

  cVantorServer& server_;
  cKORDEX_CMD* hub_;
  cBD db_;
};

}  // namespace

void cVantorServer::SincHistorico(cBD* lender) {
  if (running.indexCheck != 0) {
    tasklong.WriteRecord(kStatusWaiting, kPullFunc, kLinePullIndexWait,
                         "Aguardando o fim da verificação de índices...");
    return;
  }
  // A link that is not usable is asked for (the check raises the request);
  // the hub is asked nothing until it is.
  if (KORDEX_SDK_CMD_Connected(config->HubHandle()) != KORDEX_SDK_RESULT_OK) {
    PULL_TRACE("KORDEX disconnected...");
    return;
  }
  StoredEventPull pull(*this, lender);
  const std::optional<PullEnd> end = pull.Run();
  if (end) eventRoad.TimerSincHistorico = waitAfter(*end, config->SetClockAllowed());
}
