// What a running server costs while it has nothing to do: the vantor-server
// program of this build, one client, against the hub simulator on loopback
// and a database of the test cluster holding three users with a card each.
// Prints the time from the start of the program to the first credential on
// the hub, then, once all three are on it, the tasks the first start queued
// are done and the server has settled, over
// the measured window: the CPU seconds of the process (and the share of one
// core), its wake-ups per second (context switches of all its threads) and
// the database sessions opened meanwhile.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_idle_cost [SECONDS [keep]]
//                                measured window (default 60, 5 to 600);
//                                "keep" keeps the server's folder (its log)
//
// The database is the benchmark's own (bench/bench_pg.h), dropped at the end.
#include <libpq-fe.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_pg.h"
#include "hub_access_commands.h"
#include "hub_file_service.h"
#include "hub_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::bench::exec;
using vantor::bench::firstCell;

constexpr int kDefaultSeconds = 60;
// The first start over a new database runs the start-up maintenance (the
// schema chain, the index walk) before it sends anything.
constexpr int kStartUpSeconds = 180;
constexpr int kSettleSeconds = 10;

// CPU seconds (user and system) of the process.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // Fields from the state on: utime and stime are the 12th and 13th.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stoull(field);
    if (i == 13) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches of every thread of the process, voluntary or not: each is
// a time a thread stopped running, which for an idle process is a wake-up.
// `onCpu` gets the time its threads ran, in seconds, as the scheduler
// measured it (/proc/<pid>/task/<tid>/schedstat): exact, where the CPU
// seconds above are whole clock ticks charged to whichever thread ran when
// a tick fell, which overcharges threads that run often and briefly.
long long contextSwitches(pid_t pid, int* threads, double* onCpu) {
  long long total = 0;
  *threads = 0;
  *onCpu = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ++*threads;
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) *onCpu += static_cast<double>(ns) / 1e9;
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
  }
  return total;
}

// Sessions opened on the database so far, as the statistics tell.
long long sessions(PGconn* conn, const std::string& database) {
  exec(conn, "SELECT pg_stat_clear_snapshot()");
  const std::string sql =
      "SELECT sessions FROM pg_stat_database WHERE datname='" + database + "'";
  return std::atoll(firstCell(conn, sql.c_str()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : kDefaultSeconds;
  if (seconds < 5 || seconds > 600) {
    std::fprintf(stderr, "SECONDS between 5 and 600\n");
    return 2;
  }
  vantor::bench::TemplateDatabase database("vantor_bench_idle_");
  if (!database.ok()) return 2;
  const std::string& conninfo = database.conninfo();
  const std::string dbname = conninfo.substr(conninfo.rfind("dbname=") + 7);
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (!exec(conn, "INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (1, 1, 'Ana', '0'), "
                  "(2, 1, 'Bruno', '0'), (3, 1, 'Celia', '0')") ||
      !exec(conn, "INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, grupos) VALUES "
                  "(1, 1, 1, '0', 100001, 0, '0;1'), (2, 2, 1, '0', 100002, 0, '0;1'), "
                  "(3, 3, 1, '0', 100003, 0, '0;1')")) {
    PQfinish(conn);
    return 1;
  }
  const std::string dir = "/tmp/bench-idle-cost-" + std::to_string(getpid());
  std::filesystem::create_directories(dir + "/data");
  std::filesystem::create_directories(dir + "/log");
  std::filesystem::create_directories(dir + "/hub");
  hubsim::SimulatorOptions options;
  options.dir = dir + "/hub";
  hubsim::HubSimulator hub(options);
  std::string error;
  if (!hub.start(&error)) {
    std::fprintf(stderr, "hub simulator: %s\n", error.c_str());
    PQfinish(conn);
    return 1;
  }
  hubsim::InstallAccessCommands(hub);
  hubsim::InstallFileService(hub);

  const std::string config = dir + "/vantor-server.conf";
  {
    std::ofstream out(config);
    out << "client_id = 1\nclient_name = Bench\ndb_conninfo = " << conninfo << "\ndata_dir = "
        << dir << "/data\nlog_dir = " << dir << "/log\ndb_scripts_dir = " << VANTOR_SOURCE_DIR
        << "/sql/reference\nstatus_listen = 127.0.0.1\nstatus_port = "
        << 20000 + getpid() % 20000 << "\nhub_address = " << hub.hubAddress()
        << "\nhub_ca_file = " << hub.caFile() << "\n";
  }
  const std::string program = std::string(VANTOR_BUILD_DIR) + "/vantor-server/vantor-server";
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("VANTOR_CONFIG", config.c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(program.c_str(), program.c_str(), "-console", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 1;
  double firstMs = -1;
  while (std::chrono::duration<double>(Clock::now() - start).count() < kStartUpSeconds) {
    if (firstMs < 0 && !hub.records().allMedia().empty())
      firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (hub.records().allMedia().size() >= 3) break;
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (hub.records().allMedia().size() < 3) {
    std::fprintf(stderr, "the server did not send the three cards within %d s (log in %s/log)\n",
                 kStartUpSeconds,
                 dir.c_str());
  } else {
    std::printf("start to first credential on the hub: %.0f ms\n", firstMs);
    // The first start over a new database queues the build's indexes as
    // tasks, which the task runner then builds: idle is after them.
    const auto tasksStart = Clock::now();
    while (firstCell(conn, "SELECT count(*) FROM tbltasks WHERE statuscode<=0") != "0" &&
           std::chrono::duration<double>(Clock::now() - tasksStart).count() < kStartUpSeconds)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("queued tasks done after %.0f s more\n",
                std::chrono::duration<double>(Clock::now() - tasksStart).count());
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    int threads = 0;
    double onCpu0 = 0;
    double onCpu1 = 0;
    const double cpu0 = cpuSeconds(pid);
    const long long switches0 = contextSwitches(pid, &threads, &onCpu0);
    const long long sessions0 = sessions(conn, dbname);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds(pid) - cpu0;
    const long long switches = contextSwitches(pid, &threads, &onCpu1) - switches0;
    const double ran = onCpu1 - onCpu0;
    const long long opened = sessions(conn, dbname) - sessions0;
    std::printf("idle %.0f s, %d threads: CPU %.2f s (%.2f %% of a core), on-CPU time of its "
                "threads %.3f s (%.2f %%), %.1f wake-ups/s, %lld database sessions opened (%.1f "
                "a minute)\n",
                wall, threads, cpu, cpu / wall * 100.0, ran, ran / wall * 100.0,
                static_cast<double>(switches) / wall, opened,
                static_cast<double>(opened) / wall * 60.0);
    status = 0;
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  hub.stop();
  PQfinish(conn);
  if (argc > 2 && std::string(argv[2]) == "keep") {
    std::printf("the server's folder (log, data): %s\n", dir.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return status;
}
