// Import of uploaded history envelopes: every event of an envelope stored
// once, whatever happens between two passes; the envelope moved to the
// processed folder unless a database failure or this machine's failure
// keeps it for the next pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/history_envelope.h"
#include "support/manual_clock.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"
#include "zavt/system.h"

namespace {

using nlohmann::json;
using vantor::test::accessEventLine;
using vantor::test::accessEventObject;
using vantor::test::envelopeFile;
using vantor::test::EventTest;
using vantor::test::historyEnvelope;
using vantor::test::jsonEventsFile;

std::string csvFile(const std::vector<std::string>& lines) {
  std::string bytes;
  EXPECT_TRUE(vantor::test::csvEventsFile(lines, bytes));
  return bytes;
}

std::vector<std::string> eventLines(int from, int count) {
  std::vector<std::string> lines;
  for (int i = from; i < from + count; ++i) lines.push_back(accessEventLine(i));
  return lines;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

class UploadedImport : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    ZAVT::sSystem::SetConsoleFlag(false);
  }
  void TearDown() override {
    ZAVT::sSystem::SetConsoleFlag(false);
    EventTest::TearDown();
  }
  std::string uploaded() { return server_->Path_Uploaded() + "/"; }
  std::string processed() { return server_->Path_UploadedProcessed() + "/"; }
  std::string rejected() { return server_->Path_UploadedRejected() + "/"; }
  void put(const std::string& name, const json& envelope) {
    ASSERT_TRUE(vantor::test::writeEnvelope(uploaded() + name, envelope));
  }
  void import() { server_->SincHistorico_Process_Master_UploadedData(); }
  bool waiting(const std::string& name) { return exists(uploaded() + name); }
  bool done(const std::string& name) {
    return !exists(uploaded() + name) && exists(processed() + name);
  }
  int metadataRows() { return std::stoi(value("SELECT count(*) FROM tblvantorsm")); }
  std::string tempFolder() {
    return vantor::Settings::instance().get("temp_dir", "") + "/.zavt-" +
           std::to_string(::geteuid()) + "/";
  }
};

TEST_F(UploadedImport, AnEnvelopeImportedAgainAddsNoRow) {
  put("csv.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 5)))}));
  put("json.json", historyEnvelope(kClientId, {envelopeFile(
                                                  "JSON",
                                                  jsonEventsFile({accessEventObject(1), accessEventObject(2)})
                                                      .dump(),
                                                  true)}));
  import();
  EXPECT_EQ(events(), 7);
  EXPECT_EQ(metadataRows(), 7);
  EXPECT_TRUE(done("csv.json"));
  EXPECT_TRUE(done("json.json"));
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm WHERE has_json=1 AND metajson::text LIKE "
                  "'%Catraca%'"),
            "2");

  // The same envelopes delivered again.
  for (const char* name : {"csv.json", "json.json"})
    std::filesystem::copy_file(processed() + name, uploaded() + name);
  import();
  EXPECT_EQ(events(), 7);
  EXPECT_EQ(metadataRows(), 7);
  EXPECT_TRUE(done("csv.json"));
  EXPECT_TRUE(done("json.json"));
  // Nothing left in the temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(tempFolder()));
}

// Stored lines start 1 ms apart, from one file to the next: on the manual
// clock, where a line's work takes no time, five lines in two envelopes take
// 4 ms; a refused line between them takes no turn.
TEST_F(UploadedImport, StoredLinesStartOneMillisecondApartAcrossFiles) {
  vantor::test::ManualClock clock;
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile({accessEventLine(0),
                                                                         accessEventLine(1), "1",
                                                                         accessEventLine(2)}))}));
  put("b.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(3, 2)))}));
  const int64_t before = clock.nowMs();
  import();
  EXPECT_EQ(clock.nowMs() - before, 4);
  EXPECT_EQ(events(), 5);
}

// The lines keep 1 ms apart on average: a line that took longer than its
// millisecond (here the first takes 2 ms: the clock moves as the second is
// read) is made up by the next ones, which start on the grid the first line
// began, so five lines still take 4 ms, not 5.
TEST_F(UploadedImport, ALineThatOverranItsMillisecondIsMadeUpByTheNextOnes) {
  vantor::test::ManualClock clock;
  server_->SetStatusObserver([&](const std::string& channel, const StatusChannel::Map& record) {
    const auto desc = record.find("desc");
    if (channel == "hist" && desc != record.end() && desc->second.is_string() &&
        desc->second.get<std::string>().ends_with(" Linha: 2"))
      clock.advanceMs(2);
  });
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 5)))}));
  const int64_t before = clock.nowMs();
  import();
  server_->SetStatusObserver(nullptr);
  EXPECT_EQ(clock.nowMs() - before, 4);
  EXPECT_EQ(events(), 5);
}

// An envelope read again (delivered twice, or kept by a failure) needs the
// events tables alone: an event found stored looks up no owner, card or
// occupancy row.
TEST_F(UploadedImport, AnEventFoundStoredLooksNothingElseUp) {
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 3)))}));
  import();
  ASSERT_EQ(events(), 3);
  std::filesystem::copy_file(processed() + "a.json", uploaded() + "a.json");
  sql("ALTER TABLE tblusuarios RENAME TO fora_usuarios;"
      "ALTER TABLE tblmidias RENAME TO fora_midias;"
      "ALTER TABLE tbllotacao RENAME TO fora_lotacao");
  import();
  EXPECT_TRUE(done("a.json"));
  EXPECT_EQ(events(), 3);
  EXPECT_EQ(metadataRows(), 3);
}

// Each line's look-ups run behind the writes of the new event before it:
// the same event twice in a row is found stored the second time, and the
// last line's writes go when the file ends. No lock is left held.
TEST_F(UploadedImport, TheSameEventTwiceInARowIsStoredOnce) {
  // Ana and her card, by the hub's numbers the lines give (5 and 21).
  sql("INSERT INTO tblusuarios (id, nome, id_controladora, sinc) VALUES (5, 'Ana', 5, '1');"
      "INSERT INTO tblmidias (id, user_id, tipo, ns32_1, ns32_0, id_controladora, sinc) "
      "VALUES (30, 5, 1, 0, 1234, 21, '1')");
  const std::string lines = csvFile(
      {accessEventLine(0), accessEventLine(1), accessEventLine(1), accessEventLine(2)});
  put("twice.json", historyEnvelope(kClientId, {envelopeFile("CSV", lines)}));
  import();
  EXPECT_TRUE(done("twice.json"));
  EXPECT_EQ(events(), 3);
  EXPECT_EQ(metadataRows(), 3);
  EXPECT_EQ(value("SELECT string_agg(concat_ws(' ', id_user_bd, id_midia_bd, datahora), ', ' "
                  "ORDER BY datahora) FROM tblvantors"),
            "5 30 2024-03-01 08:00:00, 5 30 2024-03-01 08:00:01, 5 30 2024-03-01 08:00:02");
  EXPECT_EQ(value("SELECT data_status::text FROM tblmidias WHERE id=30"), "2024-03-01 08:00:02");
  EXPECT_EQ(value("SELECT count(*) FROM tbllotacao WHERE mid=30"), "1");
  ASSERT_TRUE(server_->eventRoad.eventSaveLock.try_lock());
  server_->eventRoad.eventSaveLock.unlock();
}

TEST_F(UploadedImport, ALineAfterAnEmptyLineIsStored) {
  std::string bytes = csvFile({accessEventLine(0), accessEventLine(1)}) + "\n" + csvFile({accessEventLine(2)});
  put("gap.json", historyEnvelope(kClientId, {envelopeFile("CSV", bytes)}));
  import();
  EXPECT_EQ(events(), 3);
  EXPECT_TRUE(done("gap.json"));
}

// A statement the database refuses (a trigger raising P0001 on one line)
// keeps the envelope; its second element is still stored. The same failure
// is tried again after 5 s, then after 10, 20, ... up to 10 minutes, never
// on the passes between, and is logged once. Once the trigger is gone the
// next try stores the rest, each event once, and says so.
TEST_F(UploadedImport, ARefusedStatementIsTriedAgainAfterAGrowingWait) {
  vantor::test::ManualClock clock;
  sql("CREATE SEQUENCE bia_tries;"
      "CREATE FUNCTION refuse_bia() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.nome = 'Bia' THEN PERFORM nextval('bia_tries'); RAISE EXCEPTION 'Bia recusada'; "
      "END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER refuse_bia BEFORE INSERT ON tblvantors FOR EACH ROW "
      "EXECUTE FUNCTION refuse_bia()");
  const auto tries = [&] {
    return std::stoi(value("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM bia_tries"));
  };
  put("two.json",
      historyEnvelope(kClientId,
                      {envelopeFile("CSV", csvFile({accessEventLine(0), accessEventLine(1), accessEventLine(2, "Bia"),
                                                    accessEventLine(3)})),
                       envelopeFile("CSV", csvFile({accessEventLine(10), accessEventLine(11)}), true)}));
  vantor::test::LogCapture log;
  import();
  EXPECT_EQ(events(), 4);  // 0, 1, 10, 11
  EXPECT_TRUE(waiting("two.json"));
  EXPECT_EQ(tries(), 1);

  // The wait starts when the try fails; each try moves the clock by the
  // pauses of the lines it stores again.
  for (const int64_t waitSeconds : {5, 10, 20, 40, 80, 160, 320, 600, 600}) {
    SCOPED_TRACE(waitSeconds);
    const int before = tries();
    clock.advanceMs(waitSeconds * 1000 - 1);
    import();
    EXPECT_EQ(tries(), before);
    clock.advanceMs(1);
    import();
    EXPECT_EQ(tries(), before + 1);
    EXPECT_TRUE(waiting("two.json"));
  }
  EXPECT_EQ(events(), 4);
  EXPECT_EQ(log.countAtLeast("two.json", spdlog::level::warn), 1u);
  EXPECT_TRUE(log.contains("two.json fica em", spdlog::level::err));
  EXPECT_TRUE(log.contains("Bia recusada", spdlog::level::err));
  EXPECT_TRUE(log.contains("nova tentativa em 600 s", spdlog::level::debug));

  sql("DROP TRIGGER refuse_bia ON tblvantors");
  clock.advanceMs(600 * 1000);
  import();
  EXPECT_EQ(events(), 6);
  EXPECT_EQ(metadataRows(), 6);
  EXPECT_EQ(value("SELECT count(DISTINCT metacsv) FROM tblvantorsm"), "6");
  EXPECT_TRUE(done("two.json"));
  EXPECT_TRUE(log.contains("two.json importado depois de esperar", spdlog::level::info));
}

// A database that went away is no refusal: it comes back by itself, so the
// envelope waits, untouched, for the next pass that finds the database, and
// is imported then, without a wait.
TEST_F(UploadedImport, ADatabaseThatWentAwayIsTriedAgainOnTheNextPass) {
  vantor::test::ManualClock clock;
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 2)))}));
  // The history worker's kept connection names a port where no database
  // listens.
  const std::string nowhere =
      "host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) + " dbname=x";
  server_->eventRoad.historyConnection = std::make_unique<cBD>(nowhere.c_str(), "test");
  vantor::test::LogCapture log;
  import();
  import();
  EXPECT_TRUE(waiting("a.json"));
  EXPECT_EQ(log.count("sem conexão com o banco de dados"), 2u);
  EXPECT_FALSE(log.contains("nova tentativa"));

  server_->eventRoad.historyConnection.reset();
  import();
  EXPECT_EQ(events(), 2);
  EXPECT_TRUE(done("a.json"));
}

// A database outage during an import, thirty seconds of passes at the
// history worker's pace: one line at warning or above when it starts (with
// its status record), one at info when the database answers again, and the
// envelope that waited is then imported.
TEST_F(UploadedImport, ADatabaseOutageIsToldOnceAndItsEndOnce) {
  vantor::test::ManualClock clock;
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 2)))}));
  import();
  ASSERT_TRUE(done("a.json"));

  put("b.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(2, 2)))}));
  const std::string nowhere =
      "host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) + " dbname=x";
  server_->eventRoad.historyConnection = std::make_unique<cBD>(nowhere.c_str(), "test");
  vantor::test::LogCapture log;
  vantor::test::StatusJournal journal(*server_);
  for (int pass = 0; pass < 150; ++pass) {
    import();
    clock.advanceMs(200);
  }
  EXPECT_TRUE(waiting("b.json"));
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("clienteid: 9 importação de eventos: sem conexão com o banco de dados: ",
                      spdlog::level::err),
            1u);
  bool recorded = false;
  for (const auto& w : journal.writes())
    recorded = recorded || (w.channel == "hist" && w.ret() == 40 &&
                            w.desc().find("sem conexão com o banco de dados") == 0);
  EXPECT_TRUE(recorded);

  server_->eventRoad.historyConnection.reset();
  import();
  import();
  EXPECT_TRUE(done("b.json"));
  EXPECT_EQ(events(), 4);
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 1u);
  EXPECT_EQ(log.count("banco de dados respondeu de novo", spdlog::level::info), 1u);
}

// A zero byte in a line spoils that line alone: it is refused and said so,
// and the lines after it are stored whole.
TEST_F(UploadedImport, AZeroByteInALineRefusesThatLineAlone) {
  std::vector<std::string> lines = eventLines(0, 3);
  const size_t at = lines[0].find("Portaria");
  ASSERT_NE(at, std::string::npos);
  lines[0].insert(at + 4, 1, '\0');
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(lines))}));
  vantor::test::LogCapture log;
  import();
  EXPECT_TRUE(done("a.json"));
  EXPECT_EQ(value("SELECT string_agg(concat_ws('|', modulo, localvantor, datahora), ',' ORDER BY "
                  "datahora) FROM tblvantors"),
            "Leitor 1|Portaria|2024-03-01 08:00:01,Leitor 2|Portaria|2024-03-01 08:00:02");
  EXPECT_EQ(metadataRows(), 2);
  EXPECT_EQ(log.count("1 linha recusada; a primeira, linha 1: byte nulo na posição ",
                      spdlog::level::warn),
            1u);
}

// The kept connection broken between two passes is replaced by the next
// pass; one broken during a pass fails the pass's saves and keeps the
// envelope.
TEST_F(UploadedImport, ABrokenKeptConnectionIsReplacedByTheNextPass) {
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 2)))}));
  import();
  ASSERT_EQ(events(), 2);
  ASSERT_TRUE(server_->eventRoad.historyConnection);
  const int pid =
      server_->eventRoad.historyConnection->BD_ExecCountQuery("SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  sql("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  put("b.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(2, 2)))}));
  import();
  EXPECT_EQ(events(), 4);
  EXPECT_TRUE(done("b.json"));
}

TEST_F(UploadedImport, NothingConnectsWhileTheFoldersHoldNoEnvelope) {
  vantor::test::writeTextFile(uploaded() + "notes.txt", "not an envelope");
  import();
  EXPECT_FALSE(server_->eventRoad.historyConnection);
}

// The envelope cases of the import, each with where the envelope ends and
// the one line the log says about it. An envelope that can never be
// imported moves to the rejected folder; an element that cannot be read is
// left out and the envelope moves to the processed folder.
TEST_F(UploadedImport, EnvelopeCases) {
  const std::string oneLine = csvFile({accessEventLine(0)});
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string padding = "{}";
  for (int i = 1; i < 200000; ++i) padding += ",{}";
  enum Where { kProcessed, kRejected };
  struct Case {
    const char* what;
    std::string text;      // the envelope file
    Where where;
    int rows;              // events stored by it
    const char* logged;    // the one warning or error line about it ("" for none)
  };
  const std::vector<Case> cases = {
      {"zlib content that is not zlib data",
       historyEnvelope(kClientId, {json{{"type", "CSV"}, {"content", "MTIz"}, {"zlib", true}}})
           .dump(),
       kProcessed, 0, "ERRO descomprimindo"},
      {"an unsupported type",
       historyEnvelope(kClientId, {envelopeFile("XML", oneLine)}).dump(), kProcessed, 0,
       "Tipo nao suportado"},
      {"clienteId not a number",
       json{{"clienteId", "9"}, {"files", {envelopeFile("CSV", oneLine)}}}.dump(), kRejected, 0,
       "clienteid invalido"},
      {"clienteId of another client", historyEnvelope(12, {envelopeFile("CSV", oneLine)}).dump(),
       kRejected, 0, "clienteid diferente: Informado: 12  Esta instancia: 9"},
      {"files null", json{{"clienteId", 9}, {"files", nullptr}}.dump(), kRejected, 0,
       "files null"},
      {"files missing", json{{"clienteId", 9}}.dump(), kRejected, 0, "files null"},
      {"not JSON at all", "{\"clienteId\": 9, \"files\": [", kRejected, 0,
       "clienteid invalido: case.json (not JSON)"},
      {"an envelope nested 100,000 deep",
       "{\"clienteId\": 9, \"dtsend\": \"x\", \"files\": " + deep + "}", kRejected, 0,
       "envelope aninhado demais: case.json (nested deeper than 64 levels)"},
      {"an envelope padded with 200,000 empty objects",
       "{\"clienteId\": 9, \"pad\": [" + padding + "], \"files\": []}", kRejected, 0,
       "envelope com valores demais: case.json (more than 100000 values)"},
      {"files padded with 200,000 empty objects",
       "{\"clienteId\": 9, \"files\": [" + padding + "]}", kRejected, 0,
       "envelope com valores demais: case.json (more than 100000 values)"},
      {"an event nested 100,000 deep",
       historyEnvelope(kClientId,
                       {envelopeFile("JSON", "{\"versao\":1,\"tipo\":1,\"format\":\"json\","
                                             "\"data\":[{\"uidc\":1,\"x\":" + deep + "}]}")})
           .dump(),
       kProcessed, 0,
       "case.json: 1 evento recusado; o primeiro, evento 1: EVENTO RECUSADO: nested deeper than "
       "64 levels"},
      {"clienteId 0: any client", historyEnvelope(0, {envelopeFile("CSV", oneLine)}).dump(),
       kProcessed, 1, ""},
      {"clienteId -5: any client",
       historyEnvelope(-5, {envelopeFile("CSV", csvFile({accessEventLine(1)}))}).dump(), kProcessed, 1, ""},
      {"files empty", historyEnvelope(kClientId, {}).dump(), kProcessed, 0, ""},
      {"files an object", json{{"clienteId", 9}, {"files", {{"a", 1}}}}.dump(), kProcessed, 0, ""},
      {"an events file whose versao is a text",
       historyEnvelope(kClientId,
                       {envelopeFile("JSON", json{{"versao", "1"},
                                                  {"tipo", 1},
                                                  {"format", "json"},
                                                  {"data", json::array({accessEventObject(0)})}}
                                                 .dump())})
           .dump(),
       kProcessed, 0, "arquivo de eventos JSON invalido"},
      {"content that is not base64",
       historyEnvelope(kClientId, {json{{"type", "CSV"}, {"content", "***"}}}).dump(), kProcessed, 0,
       "ERRO decodificando base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = events();
    ASSERT_TRUE(vantor::test::writeTextFile(uploaded() + "case.json", c.text));
    vantor::test::LogCapture log;
    import();
    EXPECT_EQ(events() - before, c.rows);
    EXPECT_FALSE(waiting("case.json"));
    EXPECT_EQ(exists(processed() + "case.json"), c.where == kProcessed);
    EXPECT_EQ(exists(rejected() + "case.json"), c.where == kRejected);
    const size_t told = log.countAtLeast("", spdlog::level::warn);
    if (*c.logged != '\0') {
      EXPECT_EQ(told, 1u);
      EXPECT_EQ(log.countAtLeast(c.logged, spdlog::level::warn), 1u);
    } else {
      EXPECT_EQ(told, 0u);
    }
    // Nothing is read again: the next pass finds no envelope.
    vantor::test::LogCapture again;
    import();
    EXPECT_EQ(again.countAtLeast("", spdlog::level::warn), 0u);
    std::filesystem::remove(processed() + "case.json");
    std::filesystem::remove(rejected() + "case.json");
  }
}

// An envelope of the shared older folders is taken when it is of this
// client or of none, and moved to that folder's processed folder.
TEST_F(UploadedImport, TheSharedOlderFoldersAreImportedToo) {
  const std::string legacy = ZAVT::sPath::GetAllUsersDataPathZAV("cvesnor/uploaded/");
  std::filesystem::create_directories(legacy);
  ASSERT_TRUE(vantor::test::writeEnvelope(
      legacy + "old.json", historyEnvelope(0, {envelopeFile("CSV", csvFile(eventLines(0, 2)))})));
  import();
  EXPECT_EQ(events(), 2);
  EXPECT_TRUE(exists(ZAVT::sPath::GetAllUsersDataPathZAV("cvesnor/uploadedp/old.json")));
  EXPECT_FALSE(exists(legacy + "old.json"));
}

// The database refuses a value of one event (a class-22 error): that event
// is refused with 7, logged once, and the envelope moves with the others
// stored, on both roads.
TEST_F(UploadedImport, AnEventTheDatabaseRefusesDoesNotKeepItsEnvelope) {
  sql("CREATE FUNCTION refuse_value() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.nome = 'Bia' THEN RAISE EXCEPTION 'valor recusado' USING ERRCODE = '22023'; "
      "END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER refuse_value BEFORE INSERT ON tblvantors FOR EACH ROW "
      "EXECUTE FUNCTION refuse_value()");
  json tooLong = accessEventObject(2);
  tooLong["md5mod"] = std::string(80, 'm');
  put("mixed.json",
      historyEnvelope(kClientId,
                      {envelopeFile("CSV", csvFile({accessEventLine(0), accessEventLine(1, "Bia"), accessEventLine(2)})),
                       envelopeFile("JSON", jsonEventsFile({accessEventObject(1), tooLong, accessEventObject(3)})
                                                .dump())}));
  vantor::test::LogCapture log;
  import();
  EXPECT_EQ(events(), 4);
  EXPECT_TRUE(done("mixed.json"));
  // One line per events file, each naming its first refused event.
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 2u);
  EXPECT_EQ(log.countAtLeast("mixed.json: 1 linha recusada; a primeira, linha 2: EVENTO RECUSADO "
                             "PELO BANCO DE DADOS (22023)",
                             spdlog::level::warn),
            1u);
  EXPECT_EQ(log.countAtLeast("mixed.json: 1 evento recusado; o primeiro, evento 2: EVENTO "
                             "RECUSADO PELO BANCO DE DADOS (22001)",
                             spdlog::level::warn),
            1u);
  EXPECT_EQ(value("SELECT count(*) FROM tblvantors WHERE nome='Bia' OR length(md5mod) > 64"), "0");
}

// The temporary files live in a folder of the server's own, and a link
// planted at a temporary file's name is not followed.
TEST_F(UploadedImport, TheTemporaryFolderIsPrivateAndAPlantedLinkIsNotFollowed) {
  server_->SincHistorico_Process_Master_UploadedData_Init();
  const std::string temp = tempFolder();
  struct stat st {};
  ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  const std::string victim = vantor::test::freshDir("import-victim") + "/victim";
  ASSERT_TRUE(vantor::test::writeTextFile(victim, "keep me"));
  const std::string decoded = temp + "cvesnor_csv_9_link.json.CSV";
  ASSERT_EQ(::symlink(victim.c_str(), decoded.c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (decoded + ".csv").c_str()), 0);
  put("link.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 2)))}));
  import();
  EXPECT_EQ(events(), 2);
  EXPECT_TRUE(done("link.json"));
  std::ifstream in(victim);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep me");

  // With the console flag the processed temporary file is kept (a zlib
  // element's decoded file is deleted all the same).
  ZAVT::sSystem::SetConsoleFlag(true);
  put("kept.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(5, 1)), true)}));
  import();
  EXPECT_TRUE(done("kept.json"));
  EXPECT_TRUE(exists(temp + "cvesnor_csv_9_kept.json.CSV.csv"));
  EXPECT_FALSE(exists(temp + "cvesnor_csv_9_kept.json.CSV"));
}

// Anyone who may write to temp_dir can take the private folder's fixed name
// first (here a link to a folder of theirs): the import goes on in a folder
// of a fresh name, says so once, and writes nothing through the link.
TEST_F(UploadedImport, APlantedLinkAtTheTemporaryFolderNameDoesNotStopTheImport) {
  const std::string base = vantor::Settings::instance().get("temp_dir", "");
  std::filesystem::create_directories(base);
  const std::string theirs = vantor::test::freshDir("import-theirs");
  const std::string fixed = tempFolder().substr(0, tempFolder().size() - 1);
  std::filesystem::remove_all(fixed);
  ASSERT_EQ(::symlink(theirs.c_str(), fixed.c_str()), 0);
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 1)))}));
  put("b.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(1, 1)), true)}));
  vantor::test::LogCapture log;
  import();
  EXPECT_EQ(events(), 2);
  EXPECT_TRUE(done("a.json"));
  EXPECT_TRUE(done("b.json"));
  EXPECT_EQ(log.countAtLeast("inutilizável", spdlog::level::warn), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
}

// A temporary file the import cannot write (as in a full temporary folder;
// here a folder holds the name the element inflates into) keeps the
// envelope, which waits 5 s before its next try instead of failing on every
// pass, and is imported once the folder takes the file again.
TEST_F(UploadedImport, ATemporaryFileThatCannotBeWrittenKeepsTheEnvelopeForAWhile) {
  vantor::test::ManualClock clock;
  server_->SincHistorico_Process_Master_UploadedData_Init();
  const std::string blocker = tempFolder() + "cvesnor_csv_9_full.json.CSV.csv";
  std::filesystem::create_directories(blocker + "/inside");
  put("full.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 2)), true)}));
  vantor::test::LogCapture log;
  import();
  EXPECT_TRUE(waiting("full.json"));
  const int64_t failedAt = clock.nowMs();
  std::filesystem::remove_all(blocker);
  import();  // not tried again yet
  EXPECT_TRUE(waiting("full.json"));
  EXPECT_EQ(log.countAtLeast("full.json fica em", spdlog::level::err), 1u);
  EXPECT_TRUE(log.contains("ERRO descomprimindo", spdlog::level::err));

  clock.advanceMs(failedAt + 5000 - clock.nowMs());
  import();
  EXPECT_EQ(events(), 2);
  EXPECT_TRUE(done("full.json"));
}

// A temporary folder that cannot be made (here temp_dir names a file, and a
// file holds the name of the data folder's stand-in) keeps the envelope
// untouched, which waits 5 s before its next try, and is imported once a
// folder can be made.
TEST_F(UploadedImport, ATemporaryFolderThatCannotBeMadeKeepsTheEnvelopeForAWhile) {
  vantor::test::ManualClock clock;
  const std::string base = vantor::Settings::instance().get("temp_dir", "");
  const std::string file = vantor::test::freshDir("import-no-temp") + "/a-file";
  ASSERT_TRUE(vantor::test::writeTextFile(file, "not a folder"));
  const std::string standIn = u_AppDataPath() + "/.zavt-" + std::to_string(::geteuid());
  std::filesystem::remove_all(standIn);
  ASSERT_TRUE(vantor::test::writeTextFile(standIn, "not a folder"));
  vantor::Settings::instance().set("temp_dir", file);
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 2)))}));
  vantor::test::LogCapture log;
  import();
  EXPECT_TRUE(waiting("a.json"));
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(log.countAtLeast("a.json fica em", spdlog::level::warn), 1u);
  EXPECT_TRUE(log.contains("pasta temporária inutilizável", spdlog::level::err));

  vantor::Settings::instance().set("temp_dir", base);
  std::filesystem::remove(standIn);
  clock.advanceMs(5000 - 1);
  import();  // not tried again yet
  EXPECT_TRUE(waiting("a.json"));
  clock.advanceMs(1);
  import();
  EXPECT_EQ(events(), 2);
  EXPECT_TRUE(done("a.json"));
}

// A database that goes away in the middle of a pass (here it ends the
// import's own session at its first event) keeps the envelope, told once as
// the database's outage and without a wait: the next pass that finds the
// database imports it.
TEST_F(UploadedImport, ADatabaseLostMidPassKeepsTheEnvelopeForTheNextPass) {
  vantor::test::ManualClock clock;
  sql("CREATE FUNCTION end_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$;"
      "CREATE TRIGGER end_session BEFORE INSERT ON tblvantors FOR EACH ROW "
      "EXECUTE FUNCTION end_session()");
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 2)))}));
  vantor::test::LogCapture log;
  import();
  EXPECT_TRUE(waiting("a.json"));
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("clienteid: 9 importação de eventos: banco de dados indisponível: ",
                      spdlog::level::err),
            1u);
  EXPECT_FALSE(log.contains("nova tentativa"));

  sql("DROP TRIGGER end_session ON tblvantors");
  import();
  EXPECT_EQ(events(), 2);
  EXPECT_TRUE(done("a.json"));
  EXPECT_EQ(log.count("banco de dados respondeu de novo", spdlog::level::info), 1u);
}

// A compressed element that would inflate past its bound is refused as it
// passes the bound: the temporary folder never holds more than the bound
// besides the compressed element, the element's events are left out and the
// envelope moves on, logged once. The absolute bound (here 1 MiB) holds for
// an element of any size: a thousandfold bomb is cut by it as well as by the
// ratio (here 10), and an element of 11.7 MB at ratio 92, which the ratio
// (100) alone would let through, is cut by it too.
TEST_F(UploadedImport, AZlibBombNeverFillsTheTemporaryFolder) {
  vantor::Settings::instance().set("history_inflate_max_bytes", "1048576");
  server_->SincHistorico_Process_Master_UploadedData_Init();
  // Zeros with a byte of noise every 360 pack about 92 to 1.
  std::string sparse(11700000, '\0');
  uint32_t noise = 1;
  for (size_t i = 0; i < sparse.size(); i += 360) {
    noise = noise * 1103515245u + 12345u;
    sparse[i] = static_cast<char>(noise >> 24);
  }
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t ratio;  // history_inflate_max_ratio
  };
  const Case cases[] = {
      // 64 MiB of zeros packs into about 64 KiB: a thousandfold, cut by the
      // ratio and by the absolute bound alike.
      {"a thousandfold bomb, ratio 10", std::string(64 * 1024 * 1024, '\0'), 10},
      {"a thousandfold bomb, ratio 20", std::string(64 * 1024 * 1024, '\0'), 20},
      {"ratio 92 under a ratio bound of 100", sparse, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vantor::Settings::instance().set("history_inflate_max_ratio", std::to_string(c.ratio));
    const json bomb = envelopeFile("CSV", c.bytes, true);
    const std::string& base64 = bomb["content"].get_ref<const std::string&>();
    const uint64_t compressed =
        base64.size() / 4 * 3 - (base64.size() - base64.find_last_not_of('=') - 1);
    if (c.ratio == 100) {
      ASSERT_GT(c.bytes.size(), 90 * compressed);
      ASSERT_LT(c.bytes.size(), 95 * compressed);
    }
    const uint64_t bound = std::min<uint64_t>(1024 * 1024, c.ratio * compressed);
    put("bomb.json",
        historyEnvelope(kClientId, {bomb, envelopeFile("CSV", csvFile(eventLines(events(), 1)))}));
    // Watches the temporary folder while the import runs.
    std::atomic<bool> importing{true};
    std::atomic<uint64_t> largest{0};
    std::thread watcher([&] {
      while (importing) {
        uint64_t total = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(tempFolder(), ec)) {
          // A file removed since the listing has no size.
          std::error_code gone;
          const uint64_t size = entry.file_size(gone);
          if (!gone) total += size;
        }
        if (total > largest) largest = total;
      }
    });
    const int before = events();
    vantor::test::LogCapture log;
    import();
    importing = false;
    watcher.join();
    EXPECT_LE(largest.load(), bound + compressed + 64u * 1024u);
    EXPECT_TRUE(done("bomb.json"));
    EXPECT_EQ(events(), before + 1);
    EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 1u);
    EXPECT_TRUE(log.contains("maior que " + std::to_string(bound) + " bytes, elemento recusado",
                             spdlog::level::err));
    EXPECT_TRUE(std::filesystem::is_empty(tempFolder()));
    std::filesystem::remove(processed() + "bomb.json");
  }
}

// An envelope of many short lines that are no events: the file is read
// up to its bound of lines (here 100,000) and no further, the lines are
// refused without a pause or a statement, and the log says so in two lines
// (the bound, the refusals with the first reason), not one per line.
TEST_F(UploadedImport, AFileOfShortLinesIsReadToItsBoundAndSummedUpInOneLine) {
  vantor::test::ManualClock clock;
  vantor::Settings::instance().set("history_max_events_per_file", "100000");
  std::string lines;
  for (int i = 0; i < 300000; ++i) lines += "1\n";
  put("short.json", historyEnvelope(kClientId, {envelopeFile("CSV", lines)}));
  vantor::test::LogCapture log(spdlog::level::info);
  const int64_t before = clock.nowMs();
  import();
  EXPECT_EQ(clock.nowMs() - before, 0);  // no pause at all
  EXPECT_TRUE(done("short.json"));
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 2u);
  EXPECT_EQ(log.countAtLeast("short.json: mais de 100000 linhas, o resto do arquivo foi recusado",
                             spdlog::level::err),
            1u);
  EXPECT_EQ(log.countAtLeast("short.json: 100000 linhas recusadas; a primeira, linha 1: NÚMERO "
                             "INVÁLIDO DE ARGUMENTOS",
                             spdlog::level::warn),
            1u);
}

// A JSON events file is read one event at a time, never whole: an element
// that is no object, or holds more than 10,000 values, is refused as such
// (and not built), the others are stored, and the file is read no further
// than its bound of events (here 5).
TEST_F(UploadedImport, AJsonEventsFileIsReadOneEventAtATime) {
  vantor::Settings::instance().set("history_max_events_per_file", "5");
  json padded = accessEventObject(2);
  padded["pad"] = json::array();
  for (int i = 0; i < 10000; ++i) padded["pad"].push_back(0);
  const json data = {accessEventObject(0), 5, json::array({1, 2}), padded, accessEventObject(1),
                     accessEventObject(3)};
  put("stream.json",
      historyEnvelope(kClientId, {envelopeFile("JSON", jsonEventsFile(data).dump(), true)}));
  vantor::test::LogCapture log;
  import();
  EXPECT_TRUE(done("stream.json"));
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(log.countAtLeast("stream.json: mais de 5 eventos, o resto do arquivo foi recusado",
                             spdlog::level::err),
            1u);
  EXPECT_EQ(log.countAtLeast("stream.json: 3 eventos recusados; o primeiro, evento 2: EVENTO "
                             "RECUSADO: não é um objeto",
                             spdlog::level::warn),
            1u);
  EXPECT_EQ(log.count("EVENTO RECUSADO: more than 10000 values", spdlog::level::debug), 1u);
}

// The bound on nesting holds for each event of a JSON events file on its
// own, as the bound on its values does: an event nested deeper than 64
// levels (counted from the event) is refused alone and the 100 events
// around it are stored; one within the bound is stored with them.
TEST_F(UploadedImport, AnEventNestedTooDeepCostsNoOtherEventOfItsFile) {
  struct Case {
    size_t levels;  // of the value nested in the middle event
    int stored;
    const char* refused;  // the warning about the file ("" for none)
  };
  const Case cases[] = {
      {63, 101, ""},
      {100000, 100,
       "deep.json: 1 evento recusado; o primeiro, evento 51: EVENTO RECUSADO: nested deeper than "
       "64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    sql("TRUNCATE tblvantors, tblvantorsm");
    // Written as text: a value this deep is never built here either.
    std::string data;
    for (int i = 0; i < 100; ++i) {
      data += (i > 0 ? "," : "") + accessEventObject(i).dump();
      if (i == 49)
        data += R"(,{"uidc": 1, "date": "2024-05-01 10:00:00", "x": )" +
                std::string(c.levels, '[') + std::string(c.levels, ']') + "}";
    }
    put("deep.json",
        historyEnvelope(kClientId,
                        {envelopeFile("JSON",
                                      R"({"versao": 1, "tipo": 1, "format": "json", "data": [)" +
                                          data + "]}")}));
    vantor::test::LogCapture log;
    import();
    EXPECT_TRUE(done("deep.json"));
    EXPECT_EQ(events(), c.stored);
    if (*c.refused != '\0') {
      EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 1u);
      EXPECT_EQ(log.countAtLeast(c.refused, spdlog::level::warn), 1u);
    } else {
      EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 0u);
    }
    std::filesystem::remove(processed() + "deep.json");
  }
}

// At debug level the routine of one events file writes at most 1,000
// lines, and then one that says how many it left out: a file of 5,000
// refused lines (three lines of routine each) does not write 15,000, and
// the next file has its own 1,000. The warnings are all there.
TEST_F(UploadedImport, TheDebugLinesOfOneFileAreCappedAndSummedUp) {
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "1\n";
  put("noisy.json",
      historyEnvelope(kClientId, {envelopeFile("CSV", lines), envelopeFile("CSV", lines)}));
  vantor::test::LogCapture log;
  import();
  EXPECT_TRUE(done("noisy.json"));
  EXPECT_LT(log.count("", spdlog::level::debug), 2u * 1000u + 50u);
  EXPECT_EQ(log.count("linhas de depuração deste arquivo omitidas", spdlog::level::debug), 2u);
  EXPECT_EQ(log.countAtLeast("noisy.json: 5000 linhas recusadas", spdlog::level::warn), 2u);
}

// Envelopes that can never be imported leave the folder: 10,001 of them
// hold back a good one for one pass, not for ever.
TEST_F(UploadedImport, RefusedEnvelopesNeverHoldBackTheOthers) {
  const std::string refused = historyEnvelope(12, {}).dump();
  for (int i = 0; i <= 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "a%05d.json", i);
    ASSERT_TRUE(vantor::test::writeTextFile(uploaded() + name, refused));
  }
  put("good.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 1)))}));
  vantor::test::LogCapture log(spdlog::level::warn);
  import();
  EXPECT_EQ(events(), 0);
  EXPECT_TRUE(waiting("a10000.json"));
  import();
  EXPECT_EQ(events(), 1);
  EXPECT_TRUE(done("good.json"));
  EXPECT_FALSE(waiting("a10000.json"));
  EXPECT_TRUE(exists(rejected() + "a10000.json"));
  EXPECT_EQ(log.count("clienteid diferente"), 10001u);
}

// In a shared older folder another client's envelope is that client's
// server's: it stays, is logged once, and is not read on every pass.
TEST_F(UploadedImport, AnotherClientsEnvelopeInASharedFolderWaitsForItsServer) {
  vantor::test::ManualClock clock;
  const std::string legacy = ZAVT::sPath::GetAllUsersDataPathZAV("vantor-server/uploaded/");
  std::filesystem::create_directories(legacy);
  ASSERT_TRUE(vantor::test::writeEnvelope(
      legacy + "other.json", historyEnvelope(12, {envelopeFile("CSV", csvFile(eventLines(0, 1)))})));
  vantor::test::LogCapture log;
  for (int pass = 0; pass < 3; ++pass) import();
  clock.advanceMs(5000);
  import();
  EXPECT_TRUE(exists(legacy + "other.json"));
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(log.countAtLeast("clienteid diferente", spdlog::level::warn), 1u);
  // Read twice: the first pass and the one after the wait.
  EXPECT_EQ(log.count("clienteid diferente"), 2u);
}

// The process importing an envelope is killed; the next pass stores every
// line exactly once and moves the envelope.
TEST_F(UploadedImport, ProcessKilledMidImportAndImportedAgain) {
  constexpr int kLines = 300;
  put("big.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, kLines)))}));
  vantor::test::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"/proc/self/exe", "--gtest_filter=UploadedImportChild.DISABLED_Run",
                           "--gtest_also_run_disabled_tests"},
                          {"VANTOR_IMPORT_CHILD_DB=" + db_->conn(),
                           "VANTOR_IMPORT_CHILD_DATA=" +
                               vantor::Settings::instance().get("data_dir", ""),
                           "VANTOR_IMPORT_CHILD_TEMP=" +
                               vantor::Settings::instance().get("temp_dir", ""),
                           "ASAN_OPTIONS=detect_leaks=0"},
                          &error))
      << error;
  ASSERT_TRUE(vantor::test::waitFor([&] { return events() >= 20; }, std::chrono::seconds(180)))
      << child.out() << child.err();
  ::kill(child.pid(), SIGKILL);
  child.wait();
  const int atKill = events();

  import();
  EXPECT_EQ(events(), kLines);
  EXPECT_EQ(value("SELECT count(DISTINCT metacsv) FROM tblvantorsm"), std::to_string(kLines));
  EXPECT_EQ(metadataRows(), kLines);
  EXPECT_TRUE(done("big.json"));
  std::printf("events stored when the importing process was killed: %d of %d\n", atKill, kLines);
}

// Not a test of its own: the process the test above starts and kills.
TEST(UploadedImportChild, DISABLED_Run) {
  const char* conn = std::getenv("VANTOR_IMPORT_CHILD_DB");
  ASSERT_NE(conn, nullptr) << "started by ProcessKilledMidImportAndImportedAgain only";
  vantor::test::setTimeZone("UTC");
  vantor::test::resetServerSettings("import-child", conn);
  vantor::Settings::instance().set("data_dir", std::getenv("VANTOR_IMPORT_CHILD_DATA"));
  vantor::Settings::instance().set("temp_dir", std::getenv("VANTOR_IMPORT_CHILD_TEMP"));
  cVantorServer server(9);  // the client of the fixture above
  for (int i = 0; i < 1000; ++i) server.SincHistorico_Process_Master_UploadedData();
}

}  // namespace
