// The history tick against the hub simulator's file service and a real
// database: every file the hub lists is downloaded, deleted on the hub only
// once it is written, and its events stored once, whatever the hub answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub_file_service.h"
#include "support/history_envelope.h"
#include "support/manual_clock.h"
#include "support/test_support.h"
#include "vantor-server/server/retry_backoff.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "zavt/hub_wire_format.h"
#include "zavt/settings.h"
#include "zavt/system.h"

// GCC names an AddressSanitizer build with a macro, Clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define HELD_BYTES_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HELD_BYTES_FROM_SANITIZER 1
#endif
#endif

#if defined(HELD_BYTES_FROM_SANITIZER)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The memory the process holds: with AddressSanitizer its live heap (its
// resident size also keeps every block freed lately, in quarantine), else
// its resident size.
uint64_t heldBytes() {
#if defined(HELD_BYTES_FROM_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
#endif
}

using nlohmann::json;
using vantor::test::accessEventLine;
using vantor::test::accessEventObject;
using vantor::test::envelopeFile;
using vantor::test::historyEnvelope;
using vantor::test::LogCapture;
namespace fs = std::filesystem;
namespace wire = ZAVT::hubwire;

// One request of the file service as the simulator's journal has it.
struct FileRequest {
  std::string method;
  std::string query;
  std::string clientId;  // the "clienteid" header
  int httpStatus = 0;
  int64_t nominalMs = 0;
  bool operator==(const FileRequest& o) const {
    return method == o.method && query == o.query;
  }
};

std::ostream& operator<<(std::ostream& out, const FileRequest& r) {
  return out << r.method << " " << r.query;
}

class HistoryTick : public vantor::test::SincTest {
 protected:
  void SetUp() override {
    SincTest::SetUp();
    if (HasFatalFailure()) return;
    hubsim::InstallFileService(*hub_);
    server_->startupSteps.pendingOneTimeTasks = kPendingDone;
    ZAVT::sSystem::SetConsoleFlag(false);
  }

  // An envelope of CSV event lines `from` to `from + count - 1`.
  static json csvEnvelope(int from, int count) {
    std::vector<std::string> lines;
    for (int i = from; i < from + count; ++i) lines.push_back(accessEventLine(i));
    std::string bytes;
    EXPECT_TRUE(vantor::test::csvEventsFile(lines, bytes));
    return historyEnvelope(kClientId, {envelopeFile("CSV", bytes)});
  }
  // A zlib-compressed JSON events file of events `from` to `from + count - 1`.
  static json jsonEnvelope(int from, int count) {
    json events = json::array();
    for (int i = from; i < from + count; ++i) events.push_back(accessEventObject(i));
    return historyEnvelope(kClientId,
                           {envelopeFile("JSON", vantor::test::jsonEventsFile(events).dump(), true)});
  }

  void putOnHub(const std::string& name, const json& envelope) {
    hub_->files().put(name, envelope.dump());
  }
  void setFaults(bool listWithoutCount, bool downloadWithoutDtsend, bool refuseDelete) {
    hub_->files().setFaults({listWithoutCount, downloadWithoutDtsend, refuseDelete});
  }

  std::vector<FileRequest> fileRequests() {
    std::vector<FileRequest> out;
    for (const auto& e : hub_->journal().entries()) {
      if (e.path != wire::kFileServicePath) continue;
      auto id = e.headers.find("clienteid");
      FileRequest r = request(e.method, e.query);
      r.clientId = id == e.headers.end() ? "" : id->second;
      r.httpStatus = e.httpStatus;
      r.nominalMs = e.nominalMs;
      out.push_back(r);
    }
    return out;
  }
  static FileRequest request(const std::string& method, const std::string& query) {
    FileRequest r;
    r.method = method;
    r.query = query;
    return r;
  }
  static FileRequest list() { return request("GET", "getlist=1"); }
  static FileRequest get(const std::string& query) { return request("GET", "fname=" + query); }
  static FileRequest del(const std::string& query) { return request("DELETE", "fname=" + query); }

  int events() { return std::stoi(value("SELECT count(*) FROM tblvantors")); }
  std::string uploaded() { return server_->Path_Uploaded() + "/"; }
  std::string processed() { return server_->Path_UploadedProcessed() + "/"; }
  std::string rejected() { return server_->Path_UploadedRejected() + "/"; }
  bool inUploaded(const std::string& name) { return fs::exists(uploaded() + name); }
  bool inProcessed(const std::string& name) { return fs::exists(processed() + name); }
  void tick() { EXPECT_EQ(server_->SincBdHistorico(), 0); }
};

// One tick lists the hub's files, downloads and deletes each under the name
// it was listed with, stores their events (a CSV envelope and a zlib JSON
// one) and leaves both in the processed folder. The same envelope delivered
// again adds no row.
TEST_F(HistoryTick, OneTickDownloadsDeletesAndImportsEveryListedFile) {
  putOnHub("2024-03-01 csv.json", csvEnvelope(0, 3));
  putOnHub("json.json", jsonEnvelope(1, 2));
  LogCapture log;
  tick();

  EXPECT_EQ(fileRequests(),
            (std::vector<FileRequest>{list(), get("2024-03-01%20csv.json"),
                                      del("2024-03-01%20csv.json"), get("json.json"),
                                      del("json.json")}));
  for (const FileRequest& r : fileRequests()) {
    EXPECT_EQ(r.clientId, std::to_string(kClientId)) << r;
    EXPECT_EQ(r.httpStatus, 200) << r;
  }
  EXPECT_TRUE(hub_->files().names().empty());
  EXPECT_EQ(events(), 5);
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm WHERE has_json=1"), "2");
  for (const char* name : {"2024-03-01 csv.json", "json.json"}) {
    EXPECT_TRUE(inProcessed(name)) << name;
    EXPECT_FALSE(inUploaded(name)) << name;
  }
  EXPECT_TRUE(log.contains("(7) Buscando arquivos de log no KORDEX. Downloads: 2 Erros: 0 demorou:",
                           spdlog::level::info));

  // The same envelope put back on the hub: downloaded and deleted again, no
  // new row.
  putOnHub("2024-03-01 csv.json", csvEnvelope(0, 3));
  hub_->journal().clear();
  tick();
  EXPECT_EQ(fileRequests(),
            (std::vector<FileRequest>{list(), get("2024-03-01%20csv.json"),
                                      del("2024-03-01%20csv.json")}));
  EXPECT_EQ(events(), 5);
  EXPECT_TRUE(hub_->files().names().empty());
  EXPECT_TRUE(inProcessed("2024-03-01 csv.json"));

  // An idle pass asks for the list only, and says so at debug.
  hub_->journal().clear();
  LogCapture idle;
  tick();
  EXPECT_EQ(fileRequests(), std::vector<FileRequest>{list()});
  EXPECT_FALSE(idle.contains("Buscando arquivos de log no KORDEX", spdlog::level::info));
  EXPECT_EQ(server_->CopyChannel(server_->hist).at("desc"), "Buscando arquivos no cKORDEX");
}

// A name that is not a plain file name is never requested nor written and
// counts as an error; a name without ".json" is saved and never imported.
TEST_F(HistoryTick, NamesOutsideTheUploadedFolderAreNeverRequested) {
  const std::vector<std::string> refused = {"../x.json", "a/b.json", ".", "..", "",
                                            std::string("y.json\0.txt", 11)};
  for (const std::string& name : refused) putOnHub(name, csvEnvelope(0, 1));
  putOnHub("notes.txt", csvEnvelope(10, 1));
  putOnHub("ok.json", csvEnvelope(20, 1));
  LogCapture log;
  tick();

  std::vector<std::string> requested;
  for (const FileRequest& r : fileRequests())
    if (r.query != "getlist=1") requested.push_back(r.method + " " + r.query);
  EXPECT_EQ(requested, (std::vector<std::string>{"GET fname=notes.txt", "DELETE fname=notes.txt",
                                                 "GET fname=ok.json", "DELETE fname=ok.json"}));
  EXPECT_TRUE(log.contains("Downloads: 2 Erros: 6 demorou:"));
  EXPECT_EQ(log.count("(7) Erro arquivo: "), refused.size());
  EXPECT_FALSE(fs::exists(fs::path(uploaded()).parent_path().parent_path() / "x.json"));
  EXPECT_FALSE(fs::exists(uploaded() + "a"));
  // The refused names stay on the hub, the others are gone.
  EXPECT_EQ(hub_->files().names().size(), refused.size());

  EXPECT_EQ(events(), 1);
  EXPECT_TRUE(inProcessed("ok.json"));
  EXPECT_TRUE(inUploaded("notes.txt"));
  tick();
  EXPECT_TRUE(inUploaded("notes.txt"));
  EXPECT_EQ(events(), 1);
}

// Each fault of the file service gives its outcome, and no event is lost:
// once the fault is gone the next pass brings what the faulty one left.
TEST_F(HistoryTick, FileServiceFaultsLoseNothing) {
  vantor::test::ManualClock clock;
  // A list without "count": nothing downloaded, but the import still runs
  // for an envelope already in the uploaded folder.
  putOnHub("a.json", csvEnvelope(0, 2));
  ASSERT_TRUE(vantor::test::writeEnvelope(uploaded() + "waiting.json", csvEnvelope(100, 1)));
  setFaults(true, false, false);
  {
    LogCapture log;
    tick();
    EXPECT_EQ(fileRequests(), std::vector<FileRequest>{list()});
    EXPECT_EQ(log.count("(7) Erro listando arquivos do kordex"), 1u);
    EXPECT_FALSE(log.contains("Downloads:"));
    EXPECT_TRUE(inProcessed("waiting.json"));
    EXPECT_EQ(events(), 1);
    // The same failure on the next pass is logged at debug only.
    LogCapture again;
    tick();
    EXPECT_TRUE(again.contains("Erro listando arquivos do kordex", spdlog::level::debug));
    EXPECT_FALSE(again.contains("Erro listando arquivos do kordex", spdlog::level::err));
  }

  // A download without "dtsend": not saved, not deleted, asked for again
  // once its wait is over.
  setFaults(false, true, false);
  hub_->journal().clear();
  {
    LogCapture log;
    tick();
    EXPECT_EQ(fileRequests(), (std::vector<FileRequest>{list(), get("a.json")}));
    EXPECT_TRUE(log.contains("(7) Erro arquivo: a.json (não é um envelope: fica no hub, nova "
                             "tentativa em 5 s)",
                             spdlog::level::warn));
    EXPECT_TRUE(log.contains("Downloads: 0 Erros: 1 demorou:"));
    EXPECT_FALSE(inUploaded("a.json"));
    EXPECT_EQ(hub_->files().names(), std::vector<std::string>{"a.json"});
    EXPECT_EQ(events(), 1);
  }

  // A refused delete: saved and imported, kept on the hub, downloaded again
  // on the next pass and stored no second time.
  setFaults(false, false, true);
  clock.advanceMs(RetryBackoff::kFirstWaitMs);
  hub_->journal().clear();
  tick();
  EXPECT_EQ(fileRequests(), (std::vector<FileRequest>{list(), get("a.json"), del("a.json")}));
  EXPECT_EQ(fileRequests().back().httpStatus, 500);
  EXPECT_EQ(hub_->files().names(), std::vector<std::string>{"a.json"});
  EXPECT_EQ(events(), 3);
  EXPECT_TRUE(inProcessed("a.json"));

  setFaults(false, false, false);
  hub_->journal().clear();
  tick();
  EXPECT_EQ(fileRequests(), (std::vector<FileRequest>{list(), get("a.json"), del("a.json")}));
  EXPECT_TRUE(hub_->files().names().empty());
  EXPECT_EQ(events(), 3);

  // A file that cannot be written (a folder holds its name): not deleted.
  fs::create_directory(uploaded() + "blocked.json");
  putOnHub("blocked.json", csvEnvelope(200, 1));
  hub_->journal().clear();
  {
    LogCapture log;
    tick();
    EXPECT_EQ(fileRequests(), (std::vector<FileRequest>{list(), get("blocked.json")}));
    EXPECT_TRUE(log.contains("(7) Erro salvando arquivo: blocked.json", spdlog::level::err));
    EXPECT_EQ(hub_->files().names(), std::vector<std::string>{"blocked.json"});
  }
  fs::remove(uploaded() + "blocked.json");
  clock.advanceMs(RetryBackoff::kFirstWaitMs);
  tick();
  EXPECT_TRUE(hub_->files().names().empty());
  EXPECT_EQ(events(), 4);
}

// A delete the hub keeps refusing is told once, with the hub's status, and
// its events are stored once however often the file comes back; once the
// hub deletes it, the next pass finds nothing.
TEST_F(HistoryTick, ARefusedDeleteIsToldOnceWhileItRepeats) {
  putOnHub("a.json", csvEnvelope(0, 2));
  setFaults(false, false, true);
  LogCapture log;
  for (int pass = 0; pass < 10; ++pass) tick();
  const std::string refused = "(7) O hub não apagou o arquivo a.json (HTTP 500); será baixado de novo";
  EXPECT_EQ(log.count(refused, spdlog::level::warn), 1u);
  EXPECT_EQ(log.count(refused, spdlog::level::debug), 9u);
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(hub_->files().names(), std::vector<std::string>{"a.json"});

  setFaults(false, false, false);
  tick();
  EXPECT_TRUE(hub_->files().names().empty());
  EXPECT_EQ(events(), 2);
}

// Replies that are no list: the list error, nothing downloaded. Only the
// types of "ret" and "count" matter: a list whose "ret" is 1 and whose
// "count" is 0 still has its element downloaded.
TEST_F(HistoryTick, AListReplyIsJudgedByItsShapeOnly) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool listed;  // the element "a.json" is asked for
  };
  const std::vector<Case> cases = {
      {"not JSON", 200, "<html>", false},
      {"HTTP 500", 500, R"({"ret":0,"count":1,"data":[{"fname":"a.json"}]})", false},
      {"no ret", 200, R"({"count":1,"data":[{"fname":"a.json"}]})", false},
      {"ret a text", 200, R"({"ret":"0","count":1,"data":[{"fname":"a.json"}]})", false},
      {"count a text", 200, R"({"ret":0,"count":"1","data":[{"fname":"a.json"}]})", false},
      {"data an object", 200, R"({"ret":0,"count":1,"data":{"fname":"a.json"}})", false},
      {"ret 1 count 0", 200, R"({"ret":1,"count":0,"data":[{"fname":"a.json"},{"nome":"b"}]})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub_->setRoute(wire::kFileServicePath, [&](const vantor::http::Request& r, hubsim::HubSimulator&) {
      vantor::http::Reply reply;
      if (r.query == wire::kFileListQuery) {
        reply.status = c.status;
        reply.body = c.body;
      } else {
        reply.status = 404;
      }
      return reply;
    });
    hub_->journal().clear();
    LogCapture log;
    tick();
    EXPECT_EQ(log.contains("(7) Erro listando arquivos do kordex"), !c.listed);
    std::vector<FileRequest> expected = {list()};
    if (c.listed) expected.push_back(get("a.json"));
    EXPECT_EQ(fileRequests(), expected);
    if (c.listed) {
      // The element without "fname" counts as an error as well.
      EXPECT_TRUE(log.contains("Downloads: 0 Erros: 2 demorou:"));
    }
  }
}

// While the one-time start-up tasks are pending or a resynchronisation runs
// the tick neither lists, downloads nor imports.
TEST_F(HistoryTick, NothingHappensWhileStartUpTasksArePendingOrAResyncRuns) {
  putOnHub("a.json", csvEnvelope(0, 1));
  ASSERT_TRUE(vantor::test::writeEnvelope(uploaded() + "waiting.json", csvEnvelope(100, 1)));
  server_->startupSteps.pendingOneTimeTasks = kPendingSet;
  tick();
  server_->startupSteps.pendingOneTimeTasks = kPendingDone;
  server_->running.resync = 1;
  tick();
  EXPECT_TRUE(hub_->journal().entries().empty());
  EXPECT_TRUE(inUploaded("waiting.json"));
  EXPECT_EQ(events(), 0);

  server_->running.resync = 0;
  tick();
  EXPECT_EQ(events(), 2);
  EXPECT_TRUE(hub_->files().names().empty());
}

// 120 files in one pass, on the manual clock: a 5 ms pause after every
// saved file and 50 ms more after the 51st and the 102nd, and the import's
// CSV lines (one per file) 1 ms apart, start to start; nothing else of the
// tick pauses.
TEST_F(HistoryTick, ThePacingOf120FilesIsExact) {
  vantor::test::ManualClock clock;
  constexpr int kFiles = 120;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "e%03d.json", i);
    putOnHub(name, csvEnvelope(i, 1));
  }
  const int64_t before = clock.nowMs();
  tick();
  EXPECT_EQ(clock.nowMs() - before, kFiles * 5 + 2 * 50 + (kFiles - 1) * 1);
  EXPECT_EQ(events(), kFiles);
  EXPECT_TRUE(hub_->files().names().empty());

  // When each download was asked for: 5 ms after the one before, 55 ms
  // after the 51st and the 102nd.
  std::vector<int64_t> downloads;
  for (const FileRequest& r : fileRequests())
    if (r.method == "GET" && r.query != "getlist=1") downloads.push_back(r.nominalMs);
  ASSERT_EQ(downloads.size(), static_cast<size_t>(kFiles));
  for (int k = 1; k < kFiles; ++k) {
    const int64_t expected = k == 51 || k == 102 ? 55 : 5;
    EXPECT_EQ(downloads[k] - downloads[k - 1], expected) << "file " << k + 1;
  }
}

// A reply nested 100,000 deep is written into the uploaded folder byte for
// byte as it came (never built into a document and written back), deleted
// on the hub, and moved aside by the import with one line: the server lives
// on, and so does every envelope after it.
TEST_F(HistoryTick, AReplyNested100000DeepIsWrittenAsItCameAndMovedAside) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string body =
      "{\"clienteId\":7,\"dtsend\":\"2024-03-01 08:00:00\",\"files\":" + deep + "}";
  hub_->files().put("deep.json", body);
  putOnHub("ok.json", csvEnvelope(0, 1));
  LogCapture log;
  tick();
  EXPECT_TRUE(hub_->files().names().empty());
  std::ifstream in(rejected() + "deep.json", std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, body);
  EXPECT_EQ(events(), 1);
  EXPECT_TRUE(inProcessed("ok.json"));
  EXPECT_EQ(log.countAtLeast("deep.json", spdlog::level::warn), 1u);
  EXPECT_TRUE(log.contains("deep.json (nested deeper than 64 levels) RECUSADO", spdlog::level::warn));
}

// 500 files the hub lists but cannot serve (404): each is asked for once,
// then again only once its wait is over, 5 s doubling up to 10 minutes, and
// its failure is logged once, then at debug once a try; a pass while they
// wait says so in one line. A name the hub stops listing is forgotten:
// listed again, it is asked for at once.
TEST_F(HistoryTick, FilesTheHubCannotServeWaitLongerEachTime) {
  vantor::test::ManualClock clock;
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) names.push_back("lost-" + std::to_string(i) + ".json");
  std::atomic<bool> listed{true};
  hub_->setRoute(wire::kFileServicePath, [&](const vantor::http::Request& r,
                                             hubsim::HubSimulator& hub) {
    if (r.method != "GET" || r.query != wire::kFileListQuery)
      return hubsim::ServeFileService(r, hub.files());  // 404: no such file
    json data = json::array();
    if (listed)
      for (const std::string& name : names) data.push_back({{"fname", name}});
    vantor::http::Reply reply;
    reply.body = json{{"ret", 0}, {"count", data.size()}, {"data", data}}.dump();
    return reply;
  });
  // The files asked for by one tick, each once at most.
  const auto downloads = [&] {
    hub_->journal().clear();
    tick();
    std::set<std::string> asked;
    size_t requests = 0;
    for (const FileRequest& r : fileRequests()) {
      if (r.query.rfind("fname=", 0) != 0) continue;
      ++requests;
      asked.insert(r.query);
      EXPECT_EQ(r.httpStatus, 404);
    }
    EXPECT_EQ(asked.size(), requests);
    return requests;
  };

  LogCapture log;
  EXPECT_EQ(downloads(), 500u);
  for (const int64_t waitSeconds : {5, 10, 20, 40, 80, 160, 320, 600, 600}) {
    SCOPED_TRACE(waitSeconds);
    clock.advanceMs(waitSeconds * 1000 - 1);
    EXPECT_EQ(downloads(), 0u);
    clock.advanceMs(1);
    EXPECT_EQ(downloads(), 500u);
  }
  EXPECT_EQ(log.count("(7) Erro arquivo: lost-7.json (HTTP 404: fica no hub, nova tentativa em "
                      "5 s)",
                      spdlog::level::warn),
            1u);
  EXPECT_EQ(log.countAtLeast("Erro arquivo", spdlog::level::warn), 500u);
  EXPECT_EQ(log.count("Erro arquivo: lost-7.json (HTTP 404: fica no hub, nova tentativa em",
                      spdlog::level::debug),
            9u);
  EXPECT_EQ(log.count("aguardando nova tentativa"), 9u);
  EXPECT_EQ(log.count("(7) 500 arquivos aguardando nova tentativa no hub", spdlog::level::debug),
            9u);

  listed = false;
  EXPECT_EQ(downloads(), 0u);
  listed = true;
  EXPECT_EQ(downloads(), 500u);
}

// A list longer than a pass takes (here 10,001 names, the first 10,000 of
// them refused for their names) is taken up to the cut, which is said at
// debug level; a file past the cut is not taken for gone: one waiting after
// a failure still waits when it is listed again.
TEST_F(HistoryTick, AFilePastTheCutOfALongListKeepsItsWait) {
  vantor::test::ManualClock clock;
  constexpr size_t kTakenByAPass = 10000;
  std::atomic<bool> longList{false};
  hub_->setRoute(wire::kFileServicePath, [&](const vantor::http::Request& r,
                                             hubsim::HubSimulator& hub) {
    if (r.method != "GET" || r.query != wire::kFileListQuery)
      return hubsim::ServeFileService(r, hub.files());  // 404: no such file
    json data = json::array();
    if (longList)
      for (size_t i = 0; i < kTakenByAPass; ++i)
        data.push_back({{"fname", "refused/" + std::to_string(i)}});
    data.push_back({{"fname", "lost.json"}});
    vantor::http::Reply reply;
    reply.body = json{{"ret", 0}, {"count", data.size()}, {"data", data}}.dump();
    return reply;
  });
  // Whether a tick asked for lost.json.
  const auto asked = [&] {
    hub_->journal().clear();
    tick();
    for (const FileRequest& r : fileRequests())
      if (r.query == "fname=lost.json") return true;
    return false;
  };

  EXPECT_TRUE(asked());  // 404: it waits 5 s
  longList = true;
  LogCapture log;
  EXPECT_FALSE(asked());
  EXPECT_TRUE(log.contains("(7) 10001 arquivos listados; os primeiros 10000 nesta passagem",
                           spdlog::level::debug));
  longList = false;
  EXPECT_FALSE(asked());
  clock.advanceMs(5000);
  EXPECT_TRUE(asked());
}

// Replies of any size: a list or a file longer than the bound (here 8 MiB)
// is cut there, and the memory the process holds does not grow by the
// reply: a file not at all (it goes to disk as it comes), the list by the
// bound and its growing copies. A file refused for its size stays on the hub, is logged once, and
// is not asked for again on the next passes; the others come all the same.
TEST_F(HistoryTick, A2GiBReplyIsCutAtTheBound) {
  vantor::test::ManualClock clock;
  constexpr uint64_t kBound = 8 * 1024 * 1024;
  constexpr uint64_t kTwoGiB = 2ull * 1024 * 1024 * 1024;
  vantor::Settings::instance().set("history_download_max_bytes", std::to_string(kBound));
  auto filled = std::make_shared<std::atomic<uint64_t>>(0);
  std::atomic<bool> hugeList{false};
  hub_->setRoute(wire::kFileServicePath, [&](const vantor::http::Request& r,
                                             hubsim::HubSimulator& hub) {
    const bool list = r.query == wire::kFileListQuery;
    if (r.method == "GET" && ((list && hugeList) || r.query == "fname=huge.json")) {
      vantor::http::Reply reply;
      reply.body = list ? "{\"ret\":0,\"count\":1,\"data\":[" : "{\"dtsend\":\"x\",\"text\":\"";
      reply.fillBytes = kTwoGiB;
      reply.fillUnannounced = true;
      reply.filled = filled;
      return reply;
    }
    return hubsim::ServeFileService(r, hub.files());
  });
  // A first tick brings an ordinary file: what the later ticks add to the
  // memory is then theirs alone.
  putOnHub("warm.json", csvEnvelope(2, 1));
  tick();
  putOnHub("huge.json", csvEnvelope(0, 1));  // its name in the list; the route serves 2 GiB
  putOnHub("ok.json", csvEnvelope(1, 1));

  // The memory the process holds, sampled while the tick runs.
  const auto tickWatchingMemory = [&] {
    const uint64_t before = heldBytes();
    std::atomic<bool> running{true};
    std::atomic<uint64_t> most{before};
    std::thread sampler([&] {
      while (running) {
        const uint64_t now = heldBytes();
        if (now > most) most = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    tick();
    running = false;
    sampler.join();
    return most - before;
  };

  LogCapture log;
  const uint64_t fileGrowth = tickWatchingMemory();
  std::printf("memory held grew by %llu KiB for a 2 GiB file\n",
              static_cast<unsigned long long>(fileGrowth / 1024));
  EXPECT_LT(fileGrowth, 4 * 1024 * 1024);
  EXPECT_LT(filled->load(), 4 * kBound);
  EXPECT_EQ(hub_->files().names(), std::vector<std::string>{"huge.json"});
  EXPECT_FALSE(inUploaded("huge.json"));
  EXPECT_FALSE(fs::exists(uploaded() + "huge.json.part"));
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(log.countAtLeast("huge.json", spdlog::level::warn), 1u);
  EXPECT_TRUE(log.contains("(7) Erro arquivo: huge.json (maior que 8388608 bytes: fica no hub",
                           spdlog::level::warn));

  // The next passes do not ask for it while it waits (5 s), the first one
  // after does.
  hub_->journal().clear();
  tick();
  clock.advanceMs(4000);
  tick();
  EXPECT_EQ(fileRequests(), (std::vector<FileRequest>{list(), list()}));
  clock.advanceMs(1000);
  tick();
  EXPECT_EQ(fileRequests().back(), get("huge.json"));
  EXPECT_EQ(log.countAtLeast("huge.json", spdlog::level::warn), 1u);

  // A list of 2 GiB: no file asked for, the list error with its reason.
  hugeList = true;
  *filled = 0;
  hub_->journal().clear();
  const uint64_t listGrowth = tickWatchingMemory();
  std::printf("memory held grew by %llu KiB for a 2 GiB list\n",
              static_cast<unsigned long long>(listGrowth / 1024));
  EXPECT_LT(listGrowth, 3 * kBound + 4 * 1024 * 1024);
  EXPECT_LT(filled->load(), 4 * kBound);
  EXPECT_EQ(fileRequests(), std::vector<FileRequest>{list()});
  EXPECT_TRUE(log.contains("(7) Erro listando arquivos do kordex (lista maior que 8388608 bytes)",
                           spdlog::level::err));
}

// Nothing a hub lists writes a line of its own into the log or a line of
// any size: a name with a line feed or an escape character is refused like
// one with "/" and logged as one escaped line; a name of 1 MiB is refused
// and logged cut to 300 bytes.
TEST_F(HistoryTick, HubNamesNeverForgeOrFloodTheLog) {
  const std::string forged = "x.json\n2024-03-01 08:00:00.000 info    [1] [main@1] forged";
  const std::string escape = "esc\x1b[2J.json";
  const std::string huge = std::string(1024 * 1024, 'n') + ".json";
  for (const std::string& name : {forged, escape, huge}) putOnHub(name, csvEnvelope(0, 1));
  LogCapture log;
  tick();
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_LT(line.size(), 1000u);
  }
  EXPECT_EQ(log.count("(7) Erro arquivo: x.json\\n2024-03-01 08:00:00.000 info    [1] [main@1] "
                      "forged (nome recusado)"),
            1u);
  EXPECT_EQ(log.count("(7) Erro arquivo: esc\\x1b[2J.json (nome recusado)"), 1u);
  EXPECT_EQ(log.count("(7) Erro arquivo: " + std::string(300, 'n') + "... (1048581 bytes) (nome "
                      "recusado)"),
            1u);
  EXPECT_TRUE(log.contains("Downloads: 0 Erros: 3"));
  EXPECT_EQ(fileRequests(), std::vector<FileRequest>{list()});
  EXPECT_EQ(hub_->files().names().size(), 3u);
}

}  // namespace
