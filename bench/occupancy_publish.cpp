// What the event bus costs the occupancy step: N occupancy changes of one
// credential (entries and exits in turn, each a row update announced as
// "SAVECAPACITY") through CheckLotacao on one kept connection, as the event
// road makes them, in three settings run in turn:
//   - no event-bus client;
//   - a bus that reads;
//   - a bus that took the connection and stopped reading, with everything
//     between the two ends filled first by another thread's publishes (the
//     connection waits for the bus).
// Each setting prints its time, the messages the bus received and those
// that never reached it. The occupancy step must take no longer with a bus
// that stopped reading than with none.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_occupancy_publish [N] [ROUNDS]
//       N changes per setting (default 1000, at most 20000), ROUNDS rounds of
//       the three settings (default 3)
//
// The benchmark makes its own database (bench/bench_pg.h) and drops it at
// the end.
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "bench_pg.h"
#include "event_bus.h"
#include "utils/cBD.h"
#include "vantor-server/events/access_event_record.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/events_client.h"
#include "zavt/u_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultChanges = 1000;
constexpr int kMaxChanges = 20000;
constexpr int kCredential = 30;
// Enough to fill what the socket buffers of both ends hold.
constexpr int kFillMessages = 16;
constexpr size_t kFillBytes = 512 * 1024;
// Time the filling thread is given before the changes start.
constexpr int kFillSettleMs = 1000;
constexpr const char* kAnnouncement = "SAVECAPACITY";

enum class Setting { noBus, reading, stopped };

const char* nameOf(Setting s) {
  switch (s) {
    case Setting::noBus: return "no event-bus client";
    case Setting::reading: return "a bus that reads";
    default: return "a bus that stopped reading";
  }
}

bool waitUntil(const std::function<bool()>& condition, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (Clock::now() > end) return false;
    ZAVT::sThread::Sleep(10);
  }
  return true;
}

// N changes; the seconds they took. `second` numbers the changes on from
// the last run, so each one moves the row.
double changes(cVantorServer& server, cBD& kept, int n, int* second) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i, ++*second) {
    tpVantorEvento e{};
    e.tipo = static_cast<uint8_t>(i % 2 == 0 ? 11 : 12);
    e.midia_id = kCredential;
    e.datahora.year = 2024;
    e.datahora.month = static_cast<uint8_t>(1 + *second / 2419200 % 12);
    e.datahora.day = static_cast<uint8_t>(1 + *second / 86400 % 28);
    e.datahora.hour = static_cast<uint8_t>(*second / 3600 % 24);
    e.datahora.minute = static_cast<uint8_t>(*second / 60 % 60);
    e.datahora.second = static_cast<uint8_t>(*second % 60);
    SetAccessEventLocation(e, "Portaria");
    server.CheckLotacao(&e, &kept);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : kDefaultChanges;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (n < 1 || n > kMaxChanges || rounds < 1) {
    std::fprintf(stderr, "N between 1 and %d, ROUNDS 1 or more\n", kMaxChanges);
    return 2;
  }
  vantor::bench::TemplateDatabase database("vantor_bench_occupancy_");
  if (!database.ok()) return 2;
  const std::string& conninfo = database.conninfo();
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (!vantor::bench::exec(conn, "INSERT INTO tblmidias (id, tipo, ns32_0, ns32_1, sinc, nome) "
                                 "VALUES (" + std::to_string(kCredential) +
                                     ", 1, 1234, 0, '1', 'Cartão')")) {
    PQfinish(conn);
    return 1;
  }
  const std::string dir = "/tmp/bench-occupancy-" + std::to_string(getpid());
  vantor::bench::UseServerSettings(dir, conninfo);

  int status = 0;
  {
    cVantorServer server(7);
    cBD kept(conninfo.c_str(), "bench_occupancy_publish");
    int second = 0;
    changes(server, kept, 10, &second);  // the row, the connection, warm caches
    std::printf("%d occupancy changes per setting, %d rounds\n", n, rounds);
    for (int round = 1; round <= rounds; ++round) {
      for (Setting setting : {Setting::noBus, Setting::reading, Setting::stopped}) {
        eventbus::EventBus bus;
        ZAVT::cEvents* client = nullptr;
        std::thread filler;
        if (setting != Setting::noBus) {
          std::string error;
          if (!bus.start("127.0.0.1", 0, &error)) {
            std::fprintf(stderr, "the bus: %s\n", error.c_str());
            return 1;
          }
          client = new ZAVT::cEvents;
          client->setId("vantor-server.exe", 7);
          client->connectJsonMode("127.0.0.1", bus.port());
          if (!waitUntil([&] { return client->connected.load() && bus.readyConnections() == 1; },
                         30)) {
            std::fprintf(stderr, "the client did not connect\n");
            return 1;
          }
          if (setting == Setting::stopped) {
            // Messages published before the changes, by another thread,
            // fill what the socket buffers hold: the connection waits for
            // the bus.
            bus.setReading(false);
            filler = std::thread([client] {
              const std::string big(kFillBytes, 'x');
              for (int i = 0; i < kFillMessages; ++i)
                client->publish("fill", big.c_str(), nullptr, nullptr);
            });
            ZAVT::sThread::Sleep(kFillSettleMs);
          }
        }
        // Announcements the bus holds (received whole).
        const auto announcements = [&] {
          size_t count = 0;
          for (const auto& entry : bus.journal().entries("message"))
            if (entry.text.find(kAnnouncement) != std::string::npos) ++count;
          return count;
        };
        server.eventRoad.events.store(client);
        const double seconds = changes(server, kept, n, &second);
        server.eventRoad.events.store(nullptr);
        size_t received = 0;
        if (client != nullptr) {
          bus.setReading(true);
          if (filler.joinable()) filler.join();
          // Everything still on its way arrives within a second.
          size_t last = SIZE_MAX;
          while (announcements() != last) {
            last = announcements();
            ZAVT::sThread::Sleep(1000);
          }
          received = last;
          ZAVT::tkcEvtCtrlDelete(client->controller, client);
        }
        std::printf("round %d, %-27s %.3f s, %.0f changes/s; announcements received %zu, never "
                    "sent %zu\n",
                    round, nameOf(setting), seconds, n / seconds, received,
                    static_cast<size_t>(n) - received);
        bus.stop();
      }
    }
  }
  PQfinish(conn);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
