// The layering check (scripts/check-include-graph) on a small tree of the
// test's own, a git work tree as the repository is: it reads the files git
// lists, so a build folder of any name (`cmake -B b`), which ignores itself
// with the .gitignore CMake writes into it, is never taken for a folder of
// the tree, while a new folder or file not yet added to git is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using vantor::test::runProgram;

class IncludeGraphCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = vantor::test::freshDir("include-graph") + "/tree";
    write("zavt/base.h", "#pragma once\n");
    write("platform/device.h", "#pragma once\n#include \"zavt/base.h\"\n");
    write("platform/device.cpp", "#include \"platform/device.h\"\n");
    ASSERT_EQ(git({"init", "-q"}).exitCode, 0);
    ASSERT_EQ(git({"add", "-A"}).exitCode, 0);
  }

  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
    std::ofstream(root_ + "/" + path) << text;
  }

  vantor::test::ProgramResult git(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "git", "-C", root_});
    return runProgram(args, {}, 60000);
  }

  vantor::test::ProgramResult check() {
    return runProgram({vantor::test::sourceDir() + "/scripts/check-include-graph", root_}, {},
                      60000);
  }

  std::string root_;
};

TEST_F(IncludeGraphCheck, ABuildFolderOfAnyNameIsNotReadAndNewSourcesAre) {
  const auto clean = check();
  EXPECT_EQ(clean.exitCode, 0) << clean.err;

  // A build folder named `b`, as CMake leaves it after a configure: its
  // compiler probe is a C++ source of no folder's rule, and the .gitignore
  // is the one CMake wrote into this test's own build folder.
  const std::string ignoreAll = vantor::test::fileBytes(vantor::test::binaryDir() + "/.gitignore");
  ASSERT_NE(ignoreAll, "") << "the build folder holds no .gitignore";
  write("b/.gitignore", ignoreAll);
  write("b/CMakeFiles/3.25.1/CompilerIdCXX/CMakeCXXCompilerId.cpp", "int main() {}\n");
  write("b/zavt/generated.cpp", "#include \"platform/device.h\"\n");
  const auto withBuild = check();
  EXPECT_EQ(withBuild.exitCode, 0) << withBuild.err;

  // Sources not yet added to git are read all the same.
  struct Case {
    const char* file;
    const char* text;
    const char* said;
  };
  const Case cases[] = {
      {"novo/tool.cpp", "int f();\n", "novo has no rule"},
      {"zavt/upward.cpp", "#include \"platform/device.h\"\n",
       "zavt/upward.cpp:1 includes \"platform/device.h\" (platform)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.text);
    const auto found = check();
    EXPECT_EQ(found.exitCode, 1);
    EXPECT_NE(found.err.find(c.said), std::string::npos) << found.err;
    std::filesystem::remove(root_ + "/" + c.file);
  }
}

}  // namespace
