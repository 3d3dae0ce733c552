// Throughput and latency of the access-data commands: one hub handle against
// the hub simulator on loopback, over connections kept alive between
// exchanges and over a new TLS connection per exchange.
//
//   bench_hub_commands [N]    N users, N raw media, min(N, 3000) fingerprints
//                             (default 300, at most 5000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hub-sdk/kordex_sdk.h"
#include "hub_access_commands.h"
#include "hub_simulator.h"
#include "zavt/protocolo.h"
#include "zavt/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultCount = 300;
constexpr int kMaxCount = 5000;
constexpr int kFingerprintSlots = 3000;
// In seconds, set once on the handle, so it holds for both modes.
constexpr unsigned kReplyTimeoutSec = 30;

// What one phase measured. `ops` counts every call, failed ones included, so the rate and the
// percentiles cover failures too; `latencyMs` has one entry per call, in call order.
struct Figures {
  int ops = 0;
  int failures = 0;
  double seconds = 0;
  std::vector<double> latencyMs;
};

// Nearest rank: the value at the 1-based position ceil(p * n), held between 1 and n. With 10
// values, p = 0.99 gives 9.9, so rank 10 and index 9, the largest. The vector comes by value, so
// sorting leaves the caller's order alone.
double percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0;
  std::sort(sorted.begin(), sorted.end());
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

// Runs `op(i)` for i in [0, count) and times each call; a non-zero result
// counts as a failure.
Figures run(int count, const std::function<int(int)>& op) {
  Figures f;
  // Reserved up front so that no reallocation falls inside the total time.
  f.latencyMs.reserve(static_cast<size_t>(count));
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    const int result = op(i);
    const auto t1 = Clock::now();
    f.latencyMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    ++f.ops;
    if (result != 0) ++f.failures;
  }
  // The whole loop's time, bookkeeping included, so it is slightly more than the sum of the
  // latencies.
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

void print(const char* mode, const char* phase, const Figures& f, int connections) {
  std::printf("%-10s %-22s %6d ops %4d failed %9.1f ops/s  p50 %7.3f ms  p95 %7.3f ms  p99 %7.3f ms  %5d connections\n",
              mode, phase, f.ops, f.failures, f.seconds > 0 ? f.ops / f.seconds : 0.0,
              percentile(f.latencyMs, 0.50), percentile(f.latencyMs, 0.95),
              percentile(f.latencyMs, 0.99), connections);
  std::fflush(stdout);
}

// 512 bytes as two-digit hex with single spaces, 1535 characters. The seed shifts every byte: seed
// 0 starts "00 07 0E", seed 1 "01 08 0F". The mask keeps each value to two digits, which with the
// NUL fit in `piece`.
std::string fingerprintText(int seed) {
  std::string out;
  char piece[4];
  for (int i = 0; i < 512; ++i) {
    std::snprintf(piece, sizeof piece, "%02X", (i * 7 + seed) & 0xFF);
    if (i > 0) out += ' ';
    out += piece;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int count = kDefaultCount;
  if (argc > 1) {
    char* end = nullptr;
    const long n = std::strtol(argv[1], &end, 10);
    // Trailing characters are refused, and so is an empty argument, which parses as 0. A number
    // above the maximum is cut to it, while still a long, so the cast cannot overflow.
    if (*end != '\0' || n < 1) {
      std::fprintf(stderr, "usage: bench_hub_commands [N]   (1 to %d)\n", kMaxCount);
      return 2;
    }
    count = static_cast<int>(std::min<long>(n, kMaxCount));
  }
  const int fingerprints = std::min(count, kFingerprintSlots);

  hubsim::HubSimulator hub;
  std::string error;
  if (!hub.start(&error)) {
    std::fprintf(stderr, "bench_hub_commands: simulator: %s\n", error.c_str());
    return 1;
  }
  hubsim::InstallAccessCommands(hub);
  vantor::Settings::instance().set("hub_ca_file", hub.caFile());

  cKORDEX_CMD handle(1, hub.hubAddress().c_str());
  KORDEX_SDK_SetTimeOutSec(&handle, kReplyTimeoutSec);

  // One user and one media structure serve every call of both modes; each operation rewrites the
  // fields it sends, and both are freed after the loop.
  tpKORDEX_SDK_VANTOR_USER user;
  KORDEX_SDK_USER_DataAlloc(&user);
  tpKORDEX_SDK_VANTOR_MEDIA media;
  KORDEX_SDK_MEDIA_DataAlloc(&media);
  char errorText[KORDEX_SDK_ERROR_TEXT_SIZE];
  int errorClass = 0;
  int first = 0;
  int second = 0;
  std::vector<std::string> templates;
  // Built before any phase, so that formatting the texts does not count in the latencies.
  for (int i = 0; i < 16; ++i) templates.push_back(fingerprintText(i));

  std::printf("bench_hub_commands: %d users, %d raw media, %d fingerprints per mode, hub %s\n",
              count, count, fingerprints, hub.hubAddress().c_str());

  int exitCode = 0;
  for (const bool forbidReuse : {false, true}) {
    const char* mode = forbidReuse ? "new-TLS" : "keep-alive";
    PROTOCOLO_SetForbidReuse(&handle.controller->transmit, forbidReuse);
    // The second mode starts without the first one's records, so the owners counted below are this
    // mode's own.
    hub.records().clear();

    // The hub's count runs on across phases; each phase prints only the difference from its start.
    int before = hub.connections();
    Figures users = run(count, [&](int i) {
      user.id_controller = 0;
      std::snprintf(user.name, KORDEX_SDK_USER_NAME_SIZE, "Usuário %d", i);
      std::snprintf(user.surname, KORDEX_SDK_USER_SURNAME_SIZE, "Benchmark");
      std::snprintf(user.document, KORDEX_SDK_USER_DOCUMENT_SIZE, "%09d", i);
      user.sys_user_id = static_cast<uint32_t>(i + 1);
      return KORDEX_SDK_UserAdd(&handle, &user, errorText, &errorClass);
    });
    print(mode, "UserAdd", users, hub.connections() - before);

    // Users the hub really holds, fewer than `count` if some adds failed. Zero must stop here,
    // since it is the divisor when owners are chosen; the break still reaches the cleanup.
    const uint32_t owners = static_cast<uint32_t>(hub.records().users().size());
    if (owners == 0) {
      std::fprintf(stderr, "bench_hub_commands: no user was written: %s\n", errorText);
      exitCode = 1;
      break;
    }
    before = hub.connections();
    Figures raw = run(count, [&](int i) {
      media.id_controller = 0;
      // Owners go round from 1 to `owners`: with 298 of 300 users written, i = 297 names 298 and i
      // = 298 names 1 again.
      media.user_id_controller = 1 + static_cast<uint32_t>(i) % owners;
      media.enabled = 1;
      media.media_type = KORDEX_SDK_MEDIA_RAW;
      media.template_position = 0;
      std::snprintf(media.data, KORDEX_SDK_MEDIA_DATA_SIZE, "RAW;4;%d;0", 100000 + i);
      std::snprintf(media.groups, KORDEX_SDK_MEDIA_GROUPS_SIZE, "0;3");
      std::snprintf(media.desc, KORDEX_SDK_MEDIA_DESC_SIZE, "Cartão %d", i);
      return KORDEX_SDK_MediaAdd(&handle, &media, errorText, &errorClass, &first, &second);
    });
    print(mode, "MediaAdd raw", raw, hub.connections() - before);

    before = hub.connections();
    Figures bio = run(fingerprints, [&](int i) {
      media.id_controller = 0;
      media.user_id_controller = 1 + static_cast<uint32_t>(i) % owners;
      media.enabled = 1;
      media.media_type = KORDEX_SDK_MEDIA_FINGERPRINT;
      media.template_position = 0;
      // The sixteen texts are used in turn, so i = 17 takes the second one. The copy includes the
      // NUL: `media.data` must have room for 1536 bytes.
      const std::string& t = templates[static_cast<size_t>(i) % templates.size()];
      std::memcpy(media.data, t.c_str(), t.size() + 1);
      std::snprintf(media.groups, KORDEX_SDK_MEDIA_GROUPS_SIZE, "1");
      std::snprintf(media.desc, KORDEX_SDK_MEDIA_DESC_SIZE, "Digital %d", i);
      return KORDEX_SDK_MediaAdd(&handle, &media, errorText, &errorClass, &first, &second);
    });
    print(mode, "MediaAdd fingerprint", bio, hub.connections() - before);

    // A failure in any phase sets the exit status, but the next mode still runs.
    if (users.failures + raw.failures + bio.failures != 0) {
      std::fprintf(stderr, "bench_hub_commands: last failure: %s (class %d)\n", errorText,
                   errorClass);
      exitCode = 1;
    }
  }

  KORDEX_SDK_MEDIA_DataFree(&media);
  KORDEX_SDK_USER_DataFree(&user);
  hub.stop();
  return exitCode;
}
