/*
 * Gives each test a fresh folder tree and points the data_dir and platform_root settings at it,
 * putting the earlier values back at the end. The settings are shared by the whole process, so
 * derived fixtures run this SetUp first and this TearDown last.
 */
#include "platform_fixture.h"

#include <filesystem>
#include <sstream>

#include "support/test_support.h"
#include "zavt/settings.h"

namespace vantor::test {

void PlatformTreeTest::SetUp() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string base = freshDir("platform-" + name);
  data_ = base + "/data";
  card_ = data_ + "/cvesnor/SDCARD/";
  root_ = base + "/root";
  scratch_ = base + "/scratch";
  for (const auto& dir : {card_, root_, scratch_}) std::filesystem::create_directories(dir);
  savedData_ = Settings::instance().find("data_dir");
  savedRoot_ = Settings::instance().find("platform_root");
  Settings::instance().set("data_dir", data_);
  Settings::instance().set("platform_root", root_);
}

void PlatformTreeTest::TearDown() {
  // A setting that had no value before is not removed but set to the fallback given here.
  Settings::instance().set("data_dir", savedData_.value_or("/var/lib/vantor-server"));
  Settings::instance().set("platform_root", savedRoot_.value_or("/"));
}

void PlatformTreeTest::writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

std::string PlatformTreeTest::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace vantor::test
