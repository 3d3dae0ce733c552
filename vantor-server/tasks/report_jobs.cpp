// Report jobs: the launches of the suite's report program for the pending
// jobs of reporttask, and the messages that deliver the reports.
#include "vantor-server/tasks/report_jobs.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/kept_connection.h"
#include "vantor-server/server/outage_report.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kCheckClient = "Tasks_CheckReport_MultiServer_CheckClient";
constexpr const char* kPutMessage = "Tasks_CheckReport_MultiServer_PutMessageInQueue";
constexpr const char* kOwnClient = "Tasks_CheckReport";

// The report workers' roads of the server's outage report: the reading of
// the pending jobs, the report program's launch, the reading of the jobs
// that await their messages and the writing of those messages.
constexpr const char* kPendingJobsRoad = "relatórios: trabalhos pendentes";
constexpr const char* kProgramRoad = "relatórios: programa";
constexpr const char* kMessageJobsRoad = "relatórios: trabalhos a avisar";
constexpr const char* kMessageWritesRoad = "relatórios: gravação de mensagens";

// At most this many jobs are launched per call, the oldest first.
constexpr int kJobsPerPass = 50;

// The messages that deliver a report (tblmessages).
constexpr int kReportMessageType = 103;
constexpr int kMessageWaiting = 3;
constexpr int kDeliveryByEmail = 3;
constexpr int kDeliveryByPhone = 4;
// Jobs created before this day get no message: the suite delivered their
// reports otherwise.
constexpr const char* kMessagesSince = "2024-02-01";

// What the launches and the message writes share across workers and
// clients. Made once and never destroyed: a launch's thread may end after
// the process has begun to end.
struct ReportState {
  std::mutex lock;
  // Jobs whose program has been launched and has not ended, per client.
  std::map<int, std::set<int>> running;  // guarded by lock
  // The message writes of one client run one at a time.
  std::map<int, std::unique_ptr<std::mutex>> messageLocks;  // guarded by lock
};

ReportState& state() {
  static ReportState* s = new ReportState;
  return *s;
}

std::mutex& messageLock(int clientId) {
  ReportState& s = state();
  std::lock_guard hold(s.lock);
  auto& lock = s.messageLocks[clientId];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

// The report program's path, or false (said once per process) while the
// settings name none.
bool reportProgram(std::string* path) {
  const auto& settings = vantor::Settings::instance();
  const std::string dir = settings.get("program_dir", "");
  const std::string program = settings.get("report_program", "");
  if (dir.empty() || program.empty()) {
    static std::once_flag said;
    std::call_once(said, [] {
      LOGI("program_dir ou report_program nao configurados: relatorios nao sao gerados");
    });
    return false;
  }
  *path = dir + "/" + program;
  return true;
}

// The pending jobs of `format` ("" any), oldest first; none when the
// selection fails (said once per outage).
std::vector<int> pendingJobs(ZAVT::DataReader& reader, OutageReport& outages,
                             const std::string& format) {
  std::string condition = "(";
  for (int status : kReportPendingStatuses) {
    if (condition.size() > 1) condition += " OR ";
    condition += "status=" + std::to_string(status);
  }
  condition += ")";
  if (!format.empty()) {
    std::string literal;
    if (reader.SqlLiteral(format, literal) != 0) {
      outages.Failed(kPendingJobsRoad, std::string("ERRO: ") + reader.error.c_str(),
                     vantor::log::Level::error);
      return {};
    }
    condition += " AND formato=" + literal;
  }
  const std::string sql = "SELECT id FROM reporttask WHERE  " + condition +
                          " ORDER BY dtcriacao LIMIT " + std::to_string(kJobsPerPass) + ";";
  std::vector<int> jobs;
  if (reader.exec(sql) < 0) {
    outages.Failed(kPendingJobsRoad, std::string("ERRO: ") + reader.error.c_str(),
                   vantor::log::Level::error);
    return jobs;
  }
  outages.Worked(kPendingJobsRoad);
  while (reader.Read()) jobs.push_back(reader.GetInt(0));
  return jobs;
}

// Runs the report program for one job on a thread of its own that waits for
// its end; a job whose last run has not ended is not launched again. The
// thread reports to `outages`, a server's, which outlives it.
void launch(OutageReport& outages, int clientId, int job, std::vector<std::string> argv) {
  ReportState& s = state();
  {
    std::lock_guard hold(s.lock);
    if (!s.running[clientId].insert(job).second) return;
  }
  std::string line;
  for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
  LOGI("EXECUTANDO: %s", line.c_str());
  std::thread([&outages, clientId, job, argv = std::move(argv)] {
    ZAVT::sSystem::SetThreadName("ReportJob");
    const int status = ZAVT::sConsole::Exec(argv);
    if (status < 0)
      outages.Failed(kProgramRoad, "programa de relatorios nao iniciado: " + argv[0],
                     vantor::log::Level::error, "launch", __LINE__);
    else
      outages.Worked(kProgramRoad, "funciona de novo", "launch", __LINE__);
    ReportState& st = state();
    std::lock_guard hold(st.lock);
    st.running[clientId].erase(job);
  }).detach();
}

// One delivery message of a report; a failed insert is logged and skipped.
void writeMessage(ZAVT::DataReader& writer, OutageReport& outages, int clientId, int job,
                  const u_string& to, const u_string& name, int delivery) {
  writer.InsertOrUpdateInit();
  writer.set("objid", job);
  writer.setNow("dtcriacao");
  writer.setNow("dtstatus");
  writer.set("toemail", to);
  writer.set("toname", name);
  writer.set("status", kMessageWaiting);
  writer.set("tipo", kReportMessageType);
  writer.set("deliverytype", delivery);
  writer.set("clienteid", clientId);
  if (writer.Insert("tblmessages") < 0)
    outages.Failed(kMessageWritesRoad,
                   "Erro inserindo mensagem de relatorio: " + std::to_string(job) + " " +
                       writer.error.c_str(),
                   vantor::log::Level::error);
  else
    outages.Worked(kMessageWritesRoad);
}

}  // namespace

ReportConnections::ReportConnections() = default;
ReportConnections::~ReportConnections() = default;

cBD& ReportConnections::Get(int clientId, const std::string& connText) {
  return KeepConnection(kept_[{clientId, connText}], connText, "ReportConnections", true);
}

size_t RunningReportJobs(int clientId) {
  ReportState& s = state();
  std::lock_guard hold(s.lock);
  const auto it = s.running.find(clientId);
  return it == s.running.end() ? 0 : it->second.size();
}

int cVantorServerMulti::Tasks_CheckReport_MultiServer_CheckClient(int32_t clientId,
                                                                 const char* format,
                                                                 OutageReport& outages,
                                                                 cBD* lender) {
  const ZAVT::zavt_vantor config(clientId, true);
  const std::string wanted = format != nullptr ? format : "";
  LOGD("Clienteid: %d Verificando formato: %s", clientId, wanted.c_str());
  std::string program;
  if (!reportProgram(&program)) return 0;

  ZAVT::DataReader reader(kCheckClient);
  ConnectCheckReader(reader, config.ConnInfoReport(), lender);
  for (int job : pendingJobs(reader, outages, wanted))
    launch(outages, clientId, job,
           {program, "-clienteid", std::to_string(clientId), "-report2", std::to_string(job)});
  return 0;
}

int cVantorServerMulti::Tasks_CheckReport_MultiServer_PutMessageInQueue(int32_t clientId,
                                                                       OutageReport& outages,
                                                                       cBD* reportLender,
                                                                       cBD* mainLender) {
  const ZAVT::zavt_vantor config(clientId, true);
  LOGD("Clienteid: %d Verificando relatorios a enviar por mensagem", clientId);
  // The "xls" and "pdf" workers both come here for the same client: one at a
  // time, so a job gets one message per delivery kind.
  std::lock_guard one(messageLock(clientId));

  ZAVT::DataReader reader(kPutMessage);
  ConnectCheckReader(reader, config.ConnInfoReport(), reportLender);
  ZAVT::DataReader writer(kPutMessage);
  ConnectCheckReader(writer, config.ConnInfo(), mainLender);
  const std::string sql =
      "SELECT id, phone, email, solicitante FROM reporttask r WHERE r.dtcriacao >= '" +
      std::string(kMessagesSince) +
      "' AND (length(r.email) > 0 OR length(r.phone) > 0) AND NOT EXISTS (SELECT 1 FROM "
      "tblmessages m WHERE m.tipo=" +
      std::to_string(kReportMessageType) + " AND m.objid=r.id);";
  if (reader.exec(sql) < 0) {
    outages.Failed(kMessageJobsRoad, std::string("ERRO: ") + reader.error.c_str(),
                   vantor::log::Level::error);
    return 40;
  }
  outages.Worked(kMessageJobsRoad);
  while (reader.Read()) {
    const int job = reader.GetInt(0);
    u_string phone = reader.GetString(1);
    u_string email = reader.GetString(2);
    u_string name = reader.GetString(3);
    phone.trim();
    email.trim();
    name.trim();
    // A job whose contacts are only blanks is selected on every pass and
    // gets nothing: not worth a line each time.
    if (phone.empty() && email.empty()) continue;
    LOGI("CRIANDO MENSAGEM DE RELATORIO: %d", job);
    if (!phone.empty())
      writeMessage(writer, outages, clientId, job, phone, name, kDeliveryByPhone);
    if (!email.empty())
      writeMessage(writer, outages, clientId, job, email, name, kDeliveryByEmail);
  }
  return 0;
}

int cVantorServer::Tasks_CheckReport(const char* format) {
  if (ZAVT::sConsole::CommandLineContainArgument("-disable-report")) {
    DEBUG_PRINT_HEADER();
    DEBUG_Printf("REPORT DISABLED");
    return 0;
  }
  const std::string wanted = format != nullptr ? format : "";
  LOGD("Verificando formato: %s", wanted.c_str());
  std::string program;
  if (!reportProgram(&program)) return 0;
  ZAVT::DataReader reader(kOwnClient);
  reader.Connect(config->ConnInfoReport());
  for (int job : pendingJobs(reader, outages, wanted))
    launch(outages, clientId, job, {program, "-report2", std::to_string(job)});
  return 0;
}
