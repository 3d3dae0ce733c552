/*
 * Takes the program's folder from the target of the kernel's /proc/self/exe link, falling back to
 * "." on failure.
 */
#include "zavt/program_folder.h"

#include <filesystem>
#include <system_error>

std::string u_AppPathBin() {
  std::error_code error;
  const std::filesystem::path executable =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return ".";
  const std::string folder = executable.parent_path().string();
  return folder.empty() ? "/" : folder;
}
