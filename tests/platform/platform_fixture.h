#pragma once
// A fixture of the file-system and machine tests: a data folder of its own
// (with the memory-card folder made) and a platform root of its own, both
// fresh, and the two settings put back afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace vantor::test {

class PlatformTreeTest : public ::testing::Test {
 public:
  // Writes `text` to `path` (parents made).
  static void writeFile(const std::string& path, const std::string& text);
  static std::string readFile(const std::string& path);

 protected:
  void SetUp() override;
  void TearDown() override;

  std::string data_;         // the data folder
  std::string card_;         // its memory-card folder, ending in "/"
  std::string root_;         // the platform root
  std::string scratch_;      // a folder for anything else

 private:
  std::optional<std::string> savedData_;
  std::optional<std::string> savedRoot_;
};

}  // namespace vantor::test
