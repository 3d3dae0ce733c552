/*
 * Builds the dated folder and the cleaned base name for a saved upload, and recognises such a file
 * again when given its path. The writing and the checking side must agree on the layout
 * "YYYY/MM/DD/<digits>_<name>": a change to one needs the same change to the other.
 */
#include "web/upload_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "zavt/date_time.h"
#include "zavt/system.h"
#include "zavt/u_string.h"

namespace ZAVT {
namespace {

namespace fs = std::filesystem;

// Long enough for any name a client gives, short enough that the
// milliseconds and '_' in front keep the whole name under the file
// system's 255 bytes.
constexpr size_t kMaxBaseNameBytes = 200;
const char* const kFallbackBaseName = "arquivo";

bool allDigits(const std::string& text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "<digits>_<at least one byte>".
bool savedFileName(const std::string& name) {
  size_t i = 0;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  // "17_a" passes: i stops at 2 and a byte follows the '_'. "17_" fails, as i + 1 equals the size.
  return i > 0 && i + 1 < name.size() && name[i] == '_';
}

}  // namespace

std::string UploadRootFolder() { return sPath::AppTempPath() + "upload/"; }

std::string UploadFolderOfToday() {
  // One reading of the clock supplies all three parts, so a call around midnight can't mix two
  // days.
  const sDateTime now = DateTime_Now();
  char dated[32];
  std::snprintf(dated, sizeof dated, "upload/%04d/%02d/%02d/", now.year(), now.month(), now.day());
  return sPath::AppTempPath() + dated;
}

std::string UploadBaseName(const std::string& clientName) {
  const size_t slash = clientName.find_last_of("/\\");
  std::string base = slash == std::string::npos ? clientName : clientName.substr(slash + 1);
  std::string kept;
  for (char c : base)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) kept += c;
  u_string cut(kept);
  cut.truncate(kMaxBaseNameBytes);
  // Tested after the cleaning and the cut, since a name made only of control characters becomes
  // empty there.
  if (cut.empty() || cut == "." || cut == "..") return kFallbackBaseName;
  return cut;
}

bool IsUploadedFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  // lstat must look at the path as given: canonical() below follows links, so a link could no
  // longer be told from its target.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::error_code ec;
  const fs::path root = fs::canonical(UploadRootFolder(), ec);
  if (ec) return false;
  const fs::path file = fs::canonical(path, ec);
  if (ec) return false;
  // Both paths are canonical, so a file outside the root yields ".." as its first part, which
  // fails the four-digit test.
  const fs::path relative = file.lexically_relative(root);
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  return parts.size() == 4 && allDigits(parts[0], 4) && allDigits(parts[1], 2) &&
         allDigits(parts[2], 2) && savedFileName(parts[3]);
}

}  // namespace ZAVT
