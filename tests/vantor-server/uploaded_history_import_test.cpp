// Import of uploaded history envelopes: every event of an envelope stored
// once, whatever happens between two passes; the envelope moved to the
// processed folder unless a database failure or this machine's failure
// keeps it for the next pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "event_test_support.h"
#include "server_test_support.h"
#include "support/child_process.h"
#include "support/history_envelope.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/vantor_server.h"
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

TEST_F(UploadedImport, ALineAfterAnEmptyLineIsStored) {
  std::string bytes = csvFile({accessEventLine(0), accessEventLine(1)}) + "\n" + csvFile({accessEventLine(2)});
  put("gap.json", historyEnvelope(kClientId, {envelopeFile("CSV", bytes)}));
  import();
  EXPECT_EQ(events(), 3);
  EXPECT_TRUE(done("gap.json"));
}

// A database failure keeps the envelope; the next pass stores the rest,
// each event once. The first element fails at its third line, the second
// element is still stored.
TEST_F(UploadedImport, ADatabaseFailureKeepsTheEnvelopeAndTheNextPassStoresTheRest) {
  sql("CREATE FUNCTION refuse_bia() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.nome = 'Bia' THEN RAISE EXCEPTION 'Bia recusada'; END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER refuse_bia BEFORE INSERT ON tblvantors FOR EACH ROW "
      "EXECUTE FUNCTION refuse_bia()");
  put("two.json",
      historyEnvelope(kClientId,
                      {envelopeFile("CSV", csvFile({accessEventLine(0), accessEventLine(1), accessEventLine(2, "Bia"),
                                                    accessEventLine(3)})),
                       envelopeFile("CSV", csvFile({accessEventLine(10), accessEventLine(11)}), true)}));
  vantor::test::LogCapture log;
  import();
  EXPECT_EQ(events(), 4);  // 0, 1, 10, 11
  EXPECT_TRUE(waiting("two.json"));
  EXPECT_TRUE(log.contains("erro: 40"));

  import();  // the failure lasts: nothing changes
  EXPECT_EQ(events(), 4);
  EXPECT_TRUE(waiting("two.json"));

  sql("DROP TRIGGER refuse_bia ON tblvantors");
  import();
  EXPECT_EQ(events(), 6);
  EXPECT_EQ(metadataRows(), 6);
  EXPECT_EQ(value("SELECT count(DISTINCT metacsv) FROM tblvantorsm"), "6");
  EXPECT_TRUE(done("two.json"));
}

// The kept connection broken between two passes is replaced by the next
// pass; one broken during a pass fails the pass's saves and keeps the
// envelope.
TEST_F(UploadedImport, ABrokenKeptConnectionIsReplacedByTheNextPass) {
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 2)))}));
  import();
  ASSERT_EQ(events(), 2);
  ASSERT_TRUE(server_->historyConnection);
  const int pid = server_->historyConnection->BD_ExecCountQuery("SELECT pg_backend_pid()");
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
  EXPECT_FALSE(server_->historyConnection);
}

// The envelope cases of the import, each with where the envelope ends and
// what the log says.
TEST_F(UploadedImport, EnvelopeCases) {
  const std::string oneLine = csvFile({accessEventLine(0)});
  struct Case {
    const char* what;
    std::string text;      // the envelope file
    bool moved;            // to the processed folder (else it stays)
    int rows;              // events stored by it
    const char* logged;    // a log line holding this text ("" for none asked)
  };
  const std::vector<Case> cases = {
      {"zlib content that is not zlib data",
       historyEnvelope(kClientId, {json{{"type", "CSV"}, {"content", "MTIz"}, {"zlib", true}}})
           .dump(),
       true, 0, "ERRO descomprimindo"},
      {"an unsupported type",
       historyEnvelope(kClientId, {envelopeFile("XML", oneLine)}).dump(), true, 0,
       "Tipo nao suportado"},
      {"clienteId not a number",
       json{{"clienteId", "9"}, {"files", {envelopeFile("CSV", oneLine)}}}.dump(), false, 0,
       "clienteid invalido"},
      {"clienteId of another client", historyEnvelope(12, {envelopeFile("CSV", oneLine)}).dump(),
       false, 0, "clienteid diferente: Informado: 12  Esta instancia: 9"},
      {"files null", json{{"clienteId", 9}, {"files", nullptr}}.dump(), false, 0, "files null"},
      {"files missing", json{{"clienteId", 9}}.dump(), false, 0, "files null"},
      {"not JSON at all", "{\"clienteId\": 9, \"files\": [", false, 0, "clienteid invalido"},
      {"clienteId 0: any client", historyEnvelope(0, {envelopeFile("CSV", oneLine)}).dump(),
       true, 1, ""},
      {"clienteId -5: any client",
       historyEnvelope(-5, {envelopeFile("CSV", csvFile({accessEventLine(1)}))}).dump(), true, 1, ""},
      {"files empty", historyEnvelope(kClientId, {}).dump(), true, 0, ""},
      {"files an object", json{{"clienteId", 9}, {"files", {{"a", 1}}}}.dump(), true, 0, ""},
      {"an events file whose versao is a text",
       historyEnvelope(kClientId,
                       {envelopeFile("JSON", json{{"versao", "1"},
                                                  {"tipo", 1},
                                                  {"format", "json"},
                                                  {"data", json::array({accessEventObject(0)})}}
                                                 .dump())})
           .dump(),
       true, 0, "arquivo de eventos JSON invalido"},
      {"content that is not base64",
       historyEnvelope(kClientId, {json{{"type", "CSV"}, {"content", "***"}}}).dump(), true, 0,
       "ERRO decodificando base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = events();
    ASSERT_TRUE(vantor::test::writeTextFile(uploaded() + "case.json", c.text));
    vantor::test::LogCapture log;
    import();
    EXPECT_EQ(events() - before, c.rows);
    EXPECT_EQ(done("case.json"), c.moved);
    EXPECT_EQ(waiting("case.json"), !c.moved);
    if (*c.logged != '\0') {
      EXPECT_TRUE(log.contains(c.logged));
    }
    std::filesystem::remove(uploaded() + "case.json");
    std::filesystem::remove(processed() + "case.json");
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
  EXPECT_EQ(log.count("EVENTO RECUSADO PELO BANCO DE DADOS"), 2u);
  EXPECT_EQ(log.count("22001"), 1u);
  EXPECT_EQ(log.count("22023"), 1u);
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

// A temporary folder that cannot be used keeps the envelope for the next
// pass, with its reason in the log.
TEST_F(UploadedImport, AnUnusableTemporaryFolderKeepsTheEnvelope) {
  const std::string base = vantor::Settings::instance().get("temp_dir", "");
  std::filesystem::create_directories(base);
  ASSERT_TRUE(vantor::test::writeTextFile(tempFolder().substr(0, tempFolder().size() - 1), "x"));
  put("a.json", historyEnvelope(kClientId, {envelopeFile("CSV", csvFile(eventLines(0, 1)))}));
  vantor::test::LogCapture log;
  import();
  EXPECT_EQ(events(), 0);
  EXPECT_TRUE(waiting("a.json"));
  EXPECT_TRUE(log.contains("not a folder"));

  std::filesystem::remove(tempFolder().substr(0, tempFolder().size() - 1));
  import();
  EXPECT_EQ(events(), 1);
  EXPECT_TRUE(done("a.json"));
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
