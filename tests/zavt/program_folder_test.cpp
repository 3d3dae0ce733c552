/*
 * Checks the reported program folder against /proc/self/exe, the Linux link to the running
 * executable.
 */
#include "zavt/program_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
  const std::string folder = u_AppPathBin();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '/');
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // Compares the files themselves and not their spelling, so a folder reached through links also
  // passes.
  EXPECT_TRUE(std::filesystem::equivalent(folder + "/" + self.filename().string(), self));
}

}  // namespace
