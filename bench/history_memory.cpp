// Memory of the history road for envelopes a hostile hub may send, each
// under the download bound (64 MiB) and the inflate bound (64 MiB):
//   events    an 8 MB-class envelope whose zlib JSON events file holds
//             16,000,000 empty objects ("data": [{}, {}, …], 64 MB inflated),
//             read one event at a time (each refused: no "uidc"; the file is
//             read to 1,000,000 events). Its element grows about 1,000
//             times when unpacked: the run raises the inflate ratio bound
//             for it, or the bound would refuse it before the events road;
//   padded    a 48 MB envelope padded with 16,000,000 empty objects beside
//             its files (refused at 100,000 values);
//   content   a 48 MB envelope of one CSV element of short lines (what an
//             envelope near the bound costs; its file is read to 1,000
//             lines only, the lines are no events).
// Each is measured on both roads an envelope takes into the server object:
//   disk      found in the uploaded folder: one import pass;
//   download  served by a hub's file service (the hub simulator, in a
//             process of its own so that its copies of the file are not
//             counted): the history tick's download, which writes it into
//             the uploaded folder, then its import pass, each measured.
// For each step, the resident memory before, its peak during the step
// (VmHWM, reset before each) and after. A Release build is what the figures
// are for.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_history_memory [events] [padded] [content] [bound=MiB]
//       the envelopes (all three by default); bound: the peak the process
//       may reach (default 200 MiB): the exit status is 1 when a peak
//       passes it or an envelope was not downloaded or not imported.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "bench_socket.h"
#include "hub_file_service.h"
#include "hub_simulator.h"
#include "support/history_envelope.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/settings.h"

namespace {

constexpr int kClientId = 7;
constexpr long kEmptyObjects = 16000000;
constexpr long kDefaultBoundMiB = 200;
// The events case's element grows about 1,000 times: a ratio bound far
// above that lets the absolute bound (64 MiB) alone decide.
constexpr const char* kEventsInflateRatio = "100000";

using vantor::bench::resetPeak;
using vantor::bench::statusKiB;

// `count` empty objects, `separator` between them.
std::string emptyObjects(long count, const char* separator) {
  std::string out;
  out.reserve(static_cast<size_t>(count) * (2 + std::string(separator).size()));
  for (long i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += "{}";
  }
  return out;
}

// The envelope's text, made and written before the measures start.
bool makeEnvelope(const std::string& kind, const std::string& path) {
  if (kind == "events") {
    const std::string file = "{\"versao\": 1, \"tipo\": 1, \"format\": \"json\", \"data\": [" +
                             emptyObjects(kEmptyObjects, ", ") + "]}";
    return vantor::test::writeEnvelope(
        path, vantor::test::historyEnvelope(kClientId,
                                            {vantor::test::envelopeFile("JSON", file, true)}));
  }
  if (kind == "padded") {
    const nlohmann::json small = vantor::test::envelopeFile("CSV", "1\n");
    return vantor::test::writeTextFile(
        path, "{\"clienteId\": " + std::to_string(kClientId) +
                  ", \"dtsend\": \"2024-03-01 12:00:00\", \"pad\": [" +
                  emptyObjects(kEmptyObjects, ",") + "], \"files\": [" + small.dump() + "]}");
  }
  // 36 MB of short lines, 48 MB in base64.
  std::string lines;
  lines.reserve(36000000);
  while (lines.size() < 36000000) lines += "1;x\n";
  return vantor::test::writeEnvelope(
      path, vantor::test::historyEnvelope(kClientId, {vantor::test::envelopeFile("CSV", lines)}));
}

// The hub's file service in a child process: it serves the file it was
// last told to (a line naming a file of the staging folder), one at a time,
// and ends when its command pipe closes.
class HubProcess {
 public:
  bool start(const std::string& dir, const std::string& staged) {
    int commands[2], answers[2];
    if (::pipe(commands) != 0 || ::pipe(answers) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::close(commands[1]);
      ::close(answers[0]);
      serve(dir, staged, commands[0], answers[1]);
      ::_exit(0);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    to_ = ::fdopen(commands[1], "w");
    from_ = ::fdopen(answers[0], "r");
    return readLine(address_) && readLine(caFile_) && !address_.empty();
  }
  ~HubProcess() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }
  const std::string& caFile() const { return caFile_; }
  // The hub keeps `name` of the staging folder and nothing else.
  bool serveOnly(const std::string& name) {
    std::fprintf(to_, "%s\n", name.c_str());
    std::fflush(to_);
    std::string answer;
    return readLine(answer) && answer == "ok";
  }

 private:
  static void serve(const std::string& dir, const std::string& staged, int in, int out) {
    hubsim::SimulatorOptions options;
    options.dir = dir;
    options.linkPort = -1;
    options.eventPort = -1;
    options.kioskPort = -1;
    hubsim::HubSimulator hub(options);
    std::string error;
    FILE* answers = ::fdopen(out, "w");
    if (!hub.start(&error)) {
      std::fprintf(stderr, "hub simulator: %s\n", error.c_str());
      std::fprintf(answers, "\n\n");
      std::fclose(answers);
      return;
    }
    hubsim::InstallFileService(hub);
    std::fprintf(answers, "%s\n%s\n", hub.hubAddress().c_str(), hub.caFile().c_str());
    std::fflush(answers);
    FILE* commands = ::fdopen(in, "r");
    char name[256];
    while (std::fgets(name, sizeof name, commands) != nullptr) {
      std::string file(name);
      if (!file.empty() && file.back() == '\n') file.pop_back();
      std::ifstream body(staged + "/" + file, std::ios::binary);
      hub.files().clear();
      hub.files().put(file, std::string(std::istreambuf_iterator<char>(body),
                                        std::istreambuf_iterator<char>()));
      std::fprintf(answers, "ok\n");
      std::fflush(answers);
    }
    std::fclose(commands);
    std::fclose(answers);
  }
  bool readLine(std::string& line) {
    char text[4096];
    if (from_ == nullptr || std::fgets(text, sizeof text, from_) == nullptr) return false;
    line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::string address_;
  std::string caFile_;
};

// One step's memory: resident before, peak during, resident after (KiB).
struct Memory {
  long before = 0;
  long peak = 0;
  long after = 0;
};

Memory measure(const std::function<void()>& step) {
  // What earlier steps freed goes back first, so that each step's figure
  // is its own.
  malloc_trim(0);
  Memory m;
  m.before = statusKiB("VmRSS");
  resetPeak();
  step();
  m.peak = statusKiB("VmHWM");
  m.after = statusKiB("VmRSS");
  return m;
}

void print(const std::string& kind, const char* step, double megabytes, const Memory& m,
           const char* failure) {
  std::printf("%-8s %-9s envelope %6.1f MB: resident %5ld MiB before, peak %5ld MiB (%+5ld), "
              "%5ld MiB after%s\n",
              kind.c_str(), step, megabytes, m.before / 1024, m.peak / 1024,
              (m.peak - m.before) / 1024, m.after / 1024, failure);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> kinds;
  long boundMiB = kDefaultBoundMiB;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "events" || a == "padded" || a == "content") {
      kinds.push_back(a);
    } else if (a.rfind("bound=", 0) == 0) {
      boundMiB = std::atol(a.c_str() + 6);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (kinds.empty()) kinds = {"events", "padded", "content"};

  const std::string dir = "/tmp/bench-history-memory-" + std::to_string(getpid());
  const std::string staged = dir + "/staged";
  std::filesystem::create_directories(staged);
  for (const std::string& kind : kinds) {
    if (!makeEnvelope(kind, staged + "/" + kind + ".json")) {
      std::fprintf(stderr, "cannot write %s/%s.json\n", staged.c_str(), kind.c_str());
      return 1;
    }
  }
  // Before any thread or connection of this process is made.
  std::filesystem::create_directories(dir + "/hub");
  HubProcess hub;
  if (!hub.start(dir + "/hub", staged)) {
    std::fprintf(stderr, "the hub simulator did not start\n");
    return 1;
  }

  vantor::bench::TemplateDatabase made("vantor_bench_memory_");
  if (!made.ok()) return 2;
  vantor::bench::UseServerSettings(dir, made.conninfo());
  vantor::Settings::instance().set("temp_dir", dir + "/tmp");
  vantor::Settings::instance().set("hub_address", hub.address());
  vantor::Settings::instance().set("hub_ca_file", hub.caFile());

  int status = 0;
  {
    cVantorServer server(kClientId);
    const std::string uploaded = server.Path_Uploaded() + "/";
    const std::string processed = server.Path_UploadedProcessed() + "/";
    const std::string rejected = server.Path_UploadedRejected() + "/";
    for (const std::string& kind : kinds) {
      auto& settings = vantor::Settings::instance();
      settings.set("history_max_events_per_file", kind == "content" ? "1000" : "1000000");
      settings.set("history_inflate_max_ratio", kind == "events" ? kEventsInflateRatio : "100");
      const std::string name = kind + ".json";
      std::error_code ec;
      const double megabytes =
          static_cast<double>(std::filesystem::file_size(staged + "/" + name, ec)) / 1e6;
      // An envelope that left the uploaded folder was imported: moved to
      // the processed folder, or aside to the rejected one.
      const auto imported = [&] { return !std::filesystem::exists(uploaded + name); };
      const auto check = [&](long peak, bool done) {
        if (!done || peak > boundMiB * 1024) status = 1;
        return done ? "" : " (NOT DONE)";
      };

      std::filesystem::copy_file(staged + "/" + name, uploaded + name,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      Memory m = measure([&] { server.SincHistorico_Process_Master_UploadedData(); });
      print(kind, "disk", megabytes, m, check(m.peak, !ec && imported()));
      std::filesystem::remove(processed + name, ec);
      std::filesystem::remove(rejected + name, ec);

      if (!hub.serveOnly(name)) {
        std::fprintf(stderr, "the hub simulator did not take %s\n", name.c_str());
        status = 1;
        continue;
      }
      m = measure([&] { server.SincHistorico_Process_Master_UploadedData_Download_From_CKordex(); });
      print(kind, "download", megabytes, m, check(m.peak, std::filesystem::exists(uploaded + name)));
      m = measure([&] { server.SincHistorico_Process_Master_UploadedData(); });
      print(kind, "+ import", megabytes, m, check(m.peak, imported()));
      std::filesystem::remove(processed + name, ec);
      std::filesystem::remove(rejected + name, ec);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
