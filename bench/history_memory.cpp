// Memory of the history import for envelopes a hostile hub may send, each
// under the download bound (64 MiB) and the inflate bound (64 MiB):
//   events    an 8 MB-class envelope whose zlib JSON events file holds
//             16,000,000 empty objects ("data": [{}, {}, …], 64 MB inflated);
//   padded    a 48 MB envelope padded with 16,000,000 empty objects beside
//             its files;
//   content   a 48 MB envelope of one CSV element of short lines (what an
//             envelope near the bound costs; its file is read to 1,000
//             lines only, the lines are no events).
// For each, one import pass of the server object: the resident memory
// before, its peak during the pass (VmHWM, reset before each) and after.
// A Release build is what the figures are for.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_history_memory [events] [padded] [content] [bound=MiB]
//       the envelopes to import (all three by default); bound: the peak the
//       process may reach (default 200 MiB): the exit status is 1 when a
//       peak passes it or an envelope was not imported.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "bench_socket.h"
#include "support/history_envelope.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/settings.h"

namespace {

constexpr int kClientId = 7;
constexpr long kEmptyObjects = 16000000;
constexpr long kDefaultBoundMiB = 200;

using vantor::bench::statusKiB;

// The peak resident size starts again from the present one.
void resetPeak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::write(fd, "5", 1) != 1) std::fprintf(stderr, "cannot reset the peak resident size\n");
  ::close(fd);
}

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

// The envelope's text, made and written before the measure starts.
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

  vantor::bench::TemplateDatabase made("vantor_bench_memory_");
  if (!made.ok()) return 2;
  const std::string dir = "/tmp/bench-history-memory-" + std::to_string(getpid());
  vantor::bench::UseServerSettings(dir, made.conninfo());
  vantor::Settings::instance().set("temp_dir", dir + "/tmp");

  int status = 0;
  {
    cVantorServer server(kClientId);
    for (const std::string& kind : kinds) {
      vantor::Settings::instance().set("history_max_events_per_file",
                                       kind == "content" ? "1000" : "1000000");
      const std::string path = server.Path_Uploaded() + "/" + kind + ".json";
      if (!makeEnvelope(kind, path)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(path, ec);
      const long before = statusKiB("VmRSS");
      resetPeak();
      server.SincHistorico_Process_Master_UploadedData();
      const long peak = statusKiB("VmHWM");
      const long after = statusKiB("VmRSS");
      const bool imported = !std::filesystem::exists(path);
      std::printf("%-8s envelope %6.1f MB: resident %5ld MiB before, peak %5ld MiB, %5ld MiB "
                  "after%s\n",
                  kind.c_str(), static_cast<double>(bytes) / 1e6, before / 1024, peak / 1024,
                  after / 1024, imported ? "" : " (NOT IMPORTED)");
      std::fflush(stdout);
      if (!imported || peak > boundMiB * 1024) status = 1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
