// The repair of recent events' user ids.
//
// An event keeps the user its credential was found to belong to when it was
// stored (id_user_bd). Where the credential's owner is another user now, and
// the credential still holds the codes the event recorded, the event is
// given that owner: same card, owner put right. A credential whose codes
// changed is another card now, and the events of the old one stay as they
// are. Each change leaves a metadata row with the data version and an audit
// text of the old and the new user; an event whose metadata carry the data
// version is not looked at again.
//
// At most 100 candidates a run, newest first, read once by one reader while
// a second runs the statements of each; any failed statement ends the run
// (what earlier candidates got stays).
#include <string>

#include <nlohmann/json.hpp>

#include "utils/data_reader.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/midia_cripto.h"
#include "zavt/one_line_json.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kRepairFunc = "SincHistorico_Process_Check_InvalidData";
constexpr int kRepairCandidatesPerRun = 100;
// Events from before this instant are never looked at.
constexpr const char* kRepairWindowStart = "2021-12-01 00:00:00";

// Fixed identifiers of the "tasklong" records (the texts carry their own).
enum RepairRecordLine : int {
  kLineRepairStart = 283,
  kLineRepairCandidatesFailed = 312,
  kLineRepairMediumFailed = 349,
  kLineRepairStampFailed = 378,
  kLineRepairFailed = 420,
  kLineRepairEnd = 429,
};

// One candidate, as the candidate query yields it.
struct RepairCandidate {
  int eventId = 0;
  int eventUser = 0;
  int mediumId = 0;
  int mediumType = 0;
  int coded0 = 0;  // the coded number words the event recorded
  int coded1 = 0;
  int raw0 = 0;  // the raw number words the event recorded
  int raw1 = 0;
  std::string typed;  // the typed code the event recorded
};

RepairCandidate readCandidate(ZAVT::DataReader& reader) {
  RepairCandidate c;
  c.eventId = reader.GetInt(0);
  c.eventUser = reader.GetInt(1);
  c.mediumId = reader.GetInt(2);
  c.mediumType = reader.GetInt(3);
  c.coded0 = reader.GetInt(4);
  c.coded1 = reader.GetInt(5);
  c.raw0 = reader.GetInt(6);
  c.raw1 = reader.GetInt(7);
  c.typed = reader.GetString(8);
  return c;
}

// The coded form of a raw number word, as tblmidias keeps it (the 32-bit
// pattern in an integer column).
int codedWord(int raw) { return static_cast<int>(MIDIA_Cripto(static_cast<uint32_t>(raw))); }

bool isBlankText(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The audit texts of the metadata row: JSON in the suite's one-line form,
// keys in name order.
std::string stampLog() {
  return ZAVT::OneLineJsonText({{"dt", StatusDateNow()}, {"log", "data_version setado"}});
}

std::string repairLog(int oldUser, int newUser) {
  return ZAVT::OneLineJsonText({{"dt", StatusDateNow()},
                                {"id_user_bd_new", newUser},
                                {"id_user_bd_old", oldUser},
                                {"log", "uid alterado"}});
}

void connectRepairReader(ZAVT::DataReader& reader, const std::string& connText, cBD* lender) {
  if (lender != nullptr)
    reader.Connect(*lender);
  else
    reader.Connect(connText);
}

// One run over the candidates.
class EventUserRepair {
 public:
  EventUserRepair(cVantorServer& server, cBD* lender)
      : server_(server), candidates_(kRepairFunc), statements_(kRepairFunc) {
    connectRepairReader(candidates_, server.config->ConnInfo(), lender);
    connectRepairReader(statements_, server.config->ConnInfo(), lender);
  }

  void Run() {
    record(kStatusWaiting, kLineRepairStart, "Verificando consistência dos dados [281]");
    // An event without a metadata row counts as one below the data version;
    // one with several rows below it is a candidate once per row.
    if (candidates_.execFmt(
            "SELECT v.id, COALESCE(v.id_user_bd,0), COALESCE(v.id_midia_bd,0),"
            " COALESCE(v.midia_tipo,0), COALESCE(v.midia_ns32_0c,0), COALESCE(v.midia_ns32_1c,0),"
            " COALESCE(v.midia_ns32_0,0), COALESCE(v.midia_ns32_1,0), COALESCE(v.m_digitado,'')"
            " FROM tblvantors v"
            " LEFT JOIN tblmidias m ON m.id=v.id_midia_bd"
            " LEFT JOIN tblvantorsm s ON s.aid=v.id"
            " WHERE (s.data_version < %lld OR s.data_version IS NULL)"
            " AND v.datahora >= '%s' AND v.id_midia_bd > 0"
            " AND m.user_id IS NOT NULL AND v.id_user_bd IS NOT NULL AND m.user_id <> v.id_user_bd"
            " ORDER BY v.datahora DESC LIMIT %d",
            static_cast<long long>(server_.eventRoad.dataVersion), kRepairWindowStart,
            kRepairCandidatesPerRun) < 0) {
      failed(candidates_, kLineRepairCandidatesFailed,
             "Verificando consistência dos dados. Erro [310]");
      return;
    }
    int looked = 0;
    while (candidates_.Read()) {
      ++looked;
      if (!repair(readCandidate(candidates_))) return;
    }
    record(kStatusWaiting, kLineRepairEnd, "Verificando consistência dos dados [427]");
    LOGD("clienteid: %d Total: %d", server_.clientId, looked);
  }

 private:
  // False when a statement failed (the run ends).
  bool repair(const RepairCandidate& c) {
    // The medium must still hold what the event recorded: its coded numbers,
    // the coding of its raw numbers, or its typed code. Two empty typed codes
    // say nothing about the medium and never match.
    std::string typedMatch;
    if (!isBlankText(c.typed)) {
      std::string literal;
      if (statements_.SqlLiteral(c.typed, literal) != 0) {
        failed(statements_, kLineRepairMediumFailed,
               "Verificando consistência dos dados. Erro [347]");
        return false;
      }
      typedMatch = " OR TRIM(digitado)=TRIM(" + literal + ")";
    }
    if (statements_.execFmt("SELECT user_id FROM tblmidias WHERE id=%d AND ("
                            "(tipo=%d AND ns32_0c=%d AND ns32_1c=%d)"
                            " OR (tipo=%d AND ns32_0c=%d AND ns32_1c=%d)%s)",
                            c.mediumId, c.mediumType, c.coded0, c.coded1, c.mediumType,
                            codedWord(c.raw0), codedWord(c.raw1), typedMatch.c_str()) < 0) {
      failed(statements_, kLineRepairMediumFailed,
             "Verificando consistência dos dados. Erro [347]");
      return false;
    }
    if (!statements_.Read()) return true;  // another card now: left as it is
    const int owner = statements_.GetInt(0);
    if (owner < 1) {
      LOGE("clienteid: %d erro uid<1 (evento %d, mídia %d)", server_.clientId, c.eventId,
           c.mediumId);
      return true;
    }
    LOGD("clienteid: %d Acertando uid na tblvantors aid: %d", server_.clientId, c.eventId);
    std::string audit;
    if (owner == c.eventUser) {
      // The owner changed back between the two queries: only the stamp.
      if (statements_.SqlLiteral(stampLog(), audit) != 0 ||
          statements_.execFmt("UPDATE tblvantorsm SET data_version=%lld, data_log=%s WHERE aid=%d",
                              static_cast<long long>(server_.eventRoad.dataVersion), audit.c_str(),
                              c.eventId) < 0) {
        failed(statements_, kLineRepairStampFailed,
               "Verificando consistência dos dados Erro. [376]");
        return false;
      }
      return true;
    }
    // The audit row and the new user in one request: both or neither.
    if (statements_.SqlLiteral(repairLog(c.eventUser, owner), audit) != 0 ||
        statements_.execFmt(
            "INSERT INTO tblvantorsm (data_version, aid, data_log) VALUES (%lld, %d, %s);\n"
            "UPDATE tblvantors SET id_user_bd=%d WHERE id=%d;",
            static_cast<long long>(server_.eventRoad.dataVersion), c.eventId, audit.c_str(), owner,
            c.eventId) < 0) {
      failed(statements_, kLineRepairFailed, "Verificando consistência dos dados. Erro [418]");
      return false;
    }
    return true;
  }

  void failed(ZAVT::DataReader& reader, int line, const char* desc) {
    LOGE("clienteid: %d ERRO: %s", server_.clientId, vantor::log::Excerpt(reader.error).c_str());
    record(kStatusCommandFailed, line, desc);
  }

  void record(int ret, int line, const char* desc) {
    server_.tasklong.WriteRecord(ret, kRepairFunc, line, desc);
  }

  cVantorServer& server_;
  ZAVT::DataReader candidates_;
  ZAVT::DataReader statements_;
};

}  // namespace

void cVantorServer::SincHistorico_Process_Check_InvalidData(cBD* lender) {
  EventUserRepair repair(*this, lender);
  repair.Run();
}
