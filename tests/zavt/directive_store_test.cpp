// The access-group directives of a client, in its folder of the data folder.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/zavt_vantor.h"

namespace {

namespace fs = std::filesystem;
using ZAVT::zavt_vantor;

// Also spelled out as 12 in the log texts the outage test counts, so the two must change together.
constexpr int kClient = 12;

// Gives each test a fresh data folder and a logger that writes into logged_, so both the store's
// files and its messages can be checked. Settings and logger are process-wide, so TearDown resets
// them.
class DirectiveStore : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::Settings::instance().clear();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dataDir_ = vantor::test::freshDir(std::string("directives-") + info->name()) + "/data";
    // The store does not make a missing data folder, so it has to exist before the first save.
    fs::create_directories(dataDir_);
    vantor::Settings::instance().set("data_dir", dataDir_);
    // The sink keeps a reference to logged_, so TearDown must remove the logger before the
    // fixture's stream is destroyed.
    auto logger = std::make_shared<spdlog::logger>(
        "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged_));
    logger->set_level(spdlog::level::trace);
    vantor::log::setLogger(logger);
  }
  void TearDown() override {
    vantor::log::setLogger(nullptr);
    vantor::Settings::instance().clear();
  }

  // One folder per client; the files in it are named after the group number, such as 12/9.json.
  std::string storeFolder(int client = kClient) const {
    return dataDir_ + "/vantor-server/diretivas/" + std::to_string(client);
  }
  void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
  }
  // Counts occurrences rather than lines; the search resumes one character after each hit until
  // find returns npos.
  size_t logCount(const std::string& text) const {
    const std::string all = logged_.str();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  std::string dataDir_;
  std::ostringstream logged_;
  // Built before SetUp sets data_dir, so the tests rely on the folder being looked up when a
  // method is called.
  zavt_vantor config_{kClient, false};
};

TEST_F(DirectiveStore, SavedDirectivesAreReadBackAndFoundByTheirGroupName) {
  // Non-empty starts, so the empty result below shows that a load that finds nothing clears both
  // strings.
  std::string name = "x", text = "y";
  int group = -1;
  // A store not made yet is empty.
  EXPECT_EQ(config_.DIRETIVA_Carregar(5, &name, &text), zavt_vantor::kDirectiveNone);
  EXPECT_EQ(name + text, "");
  EXPECT_EQ(config_.DIRETIVA_Nome_Grupo("PORTARIA", &group), zavt_vantor::kDirectiveNone);

  ASSERT_EQ(config_.DIRETIVA_Salvar(5, "Portaria", "PORTA=1\r\nRELE=2", 1),
            zavt_vantor::kDirectiveFound);
  // These bytes are not UTF-8, which JSON text has to be, yet the load further down must return
  // them unchanged.
  ASSERT_EQ(config_.DIRETIVA_Salvar(200, "Portão Sul", "\xe7\xe3o", -1),  // text not UTF-8
            zavt_vantor::kDirectiveFound);
  // An empty text is accepted. The next save, with the same number, replaces the name as well, so
  // ANTIGO is not found later.
  ASSERT_EQ(config_.DIRETIVA_Salvar(7, "Antigo", "", 1), zavt_vantor::kDirectiveFound);
  ASSERT_EQ(config_.DIRETIVA_Salvar(7, "Garagem", "G", 1), zavt_vantor::kDirectiveFound);

  EXPECT_EQ(config_.DIRETIVA_Carregar(5, &name, &text), zavt_vantor::kDirectiveFound);
  EXPECT_EQ(name, "Portaria");
  EXPECT_EQ(text, "PORTA=1\r\nRELE=2");
  EXPECT_EQ(config_.DIRETIVA_Carregar(200, &name, &text), zavt_vantor::kDirectiveFound);
  EXPECT_EQ(name, "Portão Sul");
  EXPECT_EQ(text, "\xe7\xe3o");
  EXPECT_EQ(config_.DIRETIVA_Carregar(7, &name, &text), zavt_vantor::kDirectiveFound);
  EXPECT_EQ(name, "Garagem");  // the second save replaced the first
  EXPECT_EQ(config_.DIRETIVA_Carregar(6, &name, &text), zavt_vantor::kDirectiveNone);
  EXPECT_EQ(name + text, "");

  struct Case {
    const char* name;
    int result;
    int group;
  };
  // Lookup ignores case, for accented letters too, and outer blanks, but needs the whole name:
  // PORTARIA 2 does not match Portaria.
  const Case cases[] = {
      {"PORTARIA", zavt_vantor::kDirectiveFound, 5},
      {"  portaria\t", zavt_vantor::kDirectiveFound, 5},
      {"PORTÃO SUL", zavt_vantor::kDirectiveFound, 200},
      {"GARAGEM", zavt_vantor::kDirectiveFound, 7},
      {"ANTIGO", zavt_vantor::kDirectiveNone, -1},
      {"PORTARIA 2", zavt_vantor::kDirectiveNone, -1},
      {"", zavt_vantor::kDirectiveNone, -1},
  };
  for (const Case& c : cases) {
    // Reset for each row, so -1 afterwards shows that a failed lookup leaves the number alone.
    group = -1;
    EXPECT_EQ(config_.DIRETIVA_Nome_Grupo(c.name, &group), c.result) << c.name;
    EXPECT_EQ(group, c.group) << c.name;
  }

  // Each client has a store of its own.
  zavt_vantor other(kClient + 1, false);
  EXPECT_EQ(other.DIRETIVA_Carregar(5, &name, &text), zavt_vantor::kDirectiveNone);
  EXPECT_EQ(other.DIRETIVA_Nome_Grupo("PORTARIA", &group), zavt_vantor::kDirectiveNone);
  // A store or directive that does not exist is a normal answer, not an outage, so no outage is
  // logged.
  EXPECT_EQ(logCount("indisponíveis"), 0u);
}

TEST_F(DirectiveStore, AStoreThatCannotBeReadAnswersOneAndIsToldOncePerOutage) {
  ASSERT_EQ(config_.DIRETIVA_Salvar(5, "Portaria", "P", 1), zavt_vantor::kDirectiveFound);
  std::string name, text;
  int group = -1;

  // A file that is not JSON, and one that holds another group's directive.
  writeFile(storeFolder() + "/8.json", "{\"number\": 8, \"name\": ");
  // Valid JSON, but its number 5 disagrees with the file name 9, so loading group 9 is refused.
  writeFile(storeFolder() + "/9.json", R"({"number": 5, "name": "Nove", "text": "", "mode": 1})");
  EXPECT_EQ(config_.DIRETIVA_Carregar(8, &name, &text), zavt_vantor::kDirectiveUnavailable);
  EXPECT_EQ(config_.DIRETIVA_Carregar(9, &name, &text), zavt_vantor::kDirectiveUnavailable);
  // A name the store cannot rule out is not said to be missing; one it
  // holds is still found.
  EXPECT_EQ(config_.DIRETIVA_Nome_Grupo("NOVE", &group), zavt_vantor::kDirectiveUnavailable);
  EXPECT_EQ(config_.DIRETIVA_Nome_Grupo("PORTARIA", &group), zavt_vantor::kDirectiveFound);
  EXPECT_EQ(group, 5);
  EXPECT_EQ(config_.DIRETIVA_Carregar(5, &name, &text), zavt_vantor::kDirectiveFound);
  fs::remove(storeFolder() + "/8.json");
  fs::remove(storeFolder() + "/9.json");

  // The client's folder is a file.
  fs::remove_all(storeFolder());
  writeFile(storeFolder(), "");
  EXPECT_EQ(config_.DIRETIVA_Carregar(5, &name, &text), zavt_vantor::kDirectiveUnavailable);
  EXPECT_EQ(config_.DIRETIVA_Nome_Grupo("PORTARIA", &group), zavt_vantor::kDirectiveUnavailable);
  EXPECT_EQ(config_.DIRETIVA_Salvar(5, "Portaria", "P", 1), zavt_vantor::kDirectiveUnavailable);
  fs::remove(storeFolder());
  // With the data folder present, a missing client folder means an empty store; below, a missing
  // data folder means unavailable.
  EXPECT_EQ(config_.DIRETIVA_Carregar(5, &name, &text), zavt_vantor::kDirectiveNone);

  // The data folder is missing: nothing is made in its place.
  fs::remove_all(dataDir_);
  EXPECT_EQ(config_.DIRETIVA_Carregar(5, &name, &text), zavt_vantor::kDirectiveUnavailable);
  EXPECT_EQ(config_.DIRETIVA_Salvar(5, "Portaria", "P", 1), zavt_vantor::kDirectiveUnavailable);
  EXPECT_EQ(config_.DIRETIVA_Nome_Grupo("PORTARIA", &group), zavt_vantor::kDirectiveUnavailable);
  EXPECT_FALSE(fs::exists(dataDir_));

  // Three outages, each told once with its reason, and each end told.
  EXPECT_EQ(logCount("clienteid: 12 diretivas dos grupos indisponíveis: "), 3u) << logged_.str();
  // 9.json fails during the same outage, so it adds no message of its own to the three counted
  // above.
  EXPECT_EQ(logCount("8.json: not JSON"), 1u);
  EXPECT_EQ(logCount("12: not a folder"), 1u);
  EXPECT_EQ(logCount("is missing"), 1u);
  // Only two ends for three outages: the data folder is never put back, so the last one is still
  // on.
  EXPECT_EQ(logCount("disponíveis de novo"), 2u);
}

TEST_F(DirectiveStore, FileNamesComeFromTheGroupNumberOnly) {
  // Taken as a path from the client's folder, this name would climb to the data folder itself.
  ASSERT_EQ(config_.DIRETIVA_Salvar(9, "../../../fora", "x", -1), zavt_vantor::kDirectiveFound);
  std::vector<std::string> files;
  // The walk starts above the data folder, to catch a file written outside it.
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(dataDir_).parent_path()))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  EXPECT_EQ(files, std::vector<std::string>{storeFolder() + "/9.json"});
  int group = -1;
  EXPECT_EQ(config_.DIRETIVA_Nome_Grupo("../../../FORA", &group), zavt_vantor::kDirectiveFound);
  EXPECT_EQ(group, 9);
}

}  // namespace
