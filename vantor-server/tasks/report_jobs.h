#pragma once
// Report jobs: the suite's clients ask for a report by writing a row into
// reporttask with its format and a pending status (3, 20 or 2000). The
// report workers launch the suite's report program once for each pending
// job of their format, oldest first (at most 50 a pass), as
// "<program_dir>/<report_program> -clienteid <client> -report2 <job>"; the
// program moves the job out of the pending statuses, and a job it leaves
// pending is launched again by a later pass, never while its last run is
// still going. The workers also write the messages that deliver a report to
// the phone and e-mail address of its job (tblmessages, type 103).
//
// The launches and the messages are cVantorServerMulti's
// (Tasks_CheckReport_MultiServer_*); what they share lives here.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>

class cBD;

// The `status` values of reporttask that mark a job pending for the report
// program; the server gives them no other meaning.
inline constexpr int kReportPendingStatuses[] = {3, 20, 2000};

// The connections a report worker keeps from one pass to the next, one per
// server and connection text, each checked before use and opened again when
// it broke. One worker's thread only.
class ReportConnections {
 public:
  ReportConnections();
  ~ReportConnections();
  ReportConnections(const ReportConnections&) = delete;
  ReportConnections& operator=(const ReportConnections&) = delete;

  cBD& Get(int clientId, const std::string& connText);

 private:
  std::map<std::pair<int, std::string>, std::unique_ptr<cBD>> kept_;
};

// How many report programs launched for `clientId` have not ended yet.
size_t RunningReportJobs(int clientId);
