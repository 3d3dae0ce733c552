/*
 * Reads and edits ini files by parsing the whole text again on each call; nothing is cached
 * between calls. The getters go through lookup, which walks the lines, tracks the current section
 * and stops at the first matching key. ini_puts copies the lines into a new list, changing just
 * the target section, so comments and unrelated entries survive. The helpers take no lock
 * themselves: the three public functions hold g_iniLock around them, and ini_puts keeps it from
 * reading until the rename so that two writers in the process cannot lose each other's change.
 */
#include "zavt/ini_file.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::mutex g_iniLock;  // guards every ini file of the process

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Only b is trimmed here, so a must arrive trimmed, as sectionOf and entryOf deliver it. A null b
// equals the empty name.
bool sameName(const std::string& a, const char* b) {
  std::string bb = trim(b != nullptr ? b : "");
  if (a.size() != bb.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(bb[i])))
      return false;
  return true;
}

bool isComment(const std::string& t) { return !t.empty() && (t[0] == ';' || t[0] == '#'); }

// "[name]" → name; false for any other line.
bool sectionOf(const std::string& t, std::string* name) {
  if (t.size() < 2 || t.front() != '[') return false;
  auto close = t.find(']');
  if (close == std::string::npos) return false;
  *name = trim(t.substr(1, close - 1));
  return true;
}

// "key = value" → key, value (quotes removed, a trailing comment dropped
// from an unquoted value).
bool entryOf(const std::string& t, std::string* key, std::string* value) {
  auto eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = trim(t.substr(0, eq));
  std::string v = trim(t.substr(eq + 1));
  // A quoted value ends at the next quote and the rest of the line is dropped; without a closing
  // quote everything after the first is kept. Unquoted, 'a ; b' gives 'a'.
  if (!v.empty() && v.front() == '"') {
    auto end = v.find('"', 1);
    v = end == std::string::npos ? v.substr(1) : v.substr(1, end - 1);
  } else {
    auto comment = v.find_first_of(";#");
    if (comment != std::string::npos) v = trim(v.substr(0, comment));
  }
  *value = v;
  return true;
}

std::vector<std::string> readLines(const char* filename, bool* exists) {
  std::vector<std::string> lines;
  std::ifstream in(filename);
  *exists = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF endings read like LF ones; ini_puts writes them back with LF alone.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool lookup(const char* section, const char* key, const char* filename, std::string* value) {
  if (key == nullptr || filename == nullptr) return false;
  bool exists = false;
  auto lines = readLines(filename, &exists);
  std::string current;  // keys before any header are in the empty section
  for (const auto& line : lines) {
    std::string t = trim(line), name, k, v;
    if (t.empty() || isComment(t)) continue;
    if (sectionOf(t, &name)) {
      current = name;
      continue;
    }
    // A section header may occur more than once: its parts are searched in file order and the
    // first match wins.
    if (sameName(current, section) && entryOf(t, &k, &v) && sameName(k, key)) {
      *value = v;
      return true;
    }
  }
  return false;
}

bool hasLineBreak(const char* s) { return s != nullptr && std::strpbrk(s, "\r\n") != nullptr; }

std::string formatValue(const std::string& v) {
  // Quoted when a plain value would not read back the same.
  bool quote = !v.empty() && (std::isspace(static_cast<unsigned char>(v.front())) ||
                              std::isspace(static_cast<unsigned char>(v.back())) ||
                              v.find_first_of(";#\"") != std::string::npos);
  return quote ? "\"" + v + "\"" : v;
}

}  // namespace

int ini_gets(const char* section, const char* key, const char* def, char* buffer, int size,
             const char* filename) {
  if (buffer == nullptr || size < 1) return 0;
  std::string value;
  {
    std::lock_guard lock(g_iniLock);
    if (!lookup(section, key, filename, &value)) value = def != nullptr ? def : "";
  }
  // One byte is kept for the terminator: with size 4, 'hello' is stored as 'hel' and 3 is
  // returned.
  size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

long ini_getl(const char* section, const char* key, long def, const char* filename) {
  std::string value;
  {
    std::lock_guard lock(g_iniLock);
    if (!lookup(section, key, filename, &value)) return def;
  }
  if (value.empty()) return def;
  return std::strtol(value.c_str(), nullptr, 10);
}

int ini_puts(const char* section, const char* key, const char* value, const char* filename) {
  if (filename == nullptr || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
    return 0;
  std::lock_guard lock(g_iniLock);
  bool exists = false;
  auto lines = readLines(filename, &exists);
  if (!exists && (key == nullptr || value == nullptr)) return 1;  // nothing to delete

  std::vector<std::string> out;
  std::string current;
  bool inTarget = sameName("", section);  // the empty section starts the file
  bool sectionSeen = inTarget;
  bool written = false;
  // Index in `out` after the last non-blank line of the target section, where
  // a new key goes.
  size_t insertAt = 0;
  const std::string newLine =
      key != nullptr && value != nullptr ? trim(key) + "=" + formatValue(value) : std::string();

  for (const auto& line : lines) {
    std::string t = trim(line), name, k, v;
    if (sectionOf(t, &name)) {
      // Leaving the target section without having met the key: the new line goes in before this
      // header is copied. For '[a]', 'x=1', a blank line and '[b]', insertAt is 2, so the entry
      // lands under 'x=1' and the blank line still separates the sections.
      if (inTarget && !written && key != nullptr && value != nullptr) {
        out.insert(out.begin() + static_cast<long>(insertAt), newLine);
        written = true;
      }
      current = name;
      inTarget = sameName(current, section);
      if (inTarget) sectionSeen = true;
      // Skipping the header here and the body lines below removes each section of that name,
      // comments included.
      if (inTarget && key == nullptr) continue;  // deleting the section
      out.push_back(line);
      insertAt = out.size();
      continue;
    }
    if (inTarget) {
      if (key == nullptr) continue;
      if (!t.empty() && !isComment(t) && entryOf(t, &k, &v) && sameName(k, key)) {
        // Only the first match is replaced in place; with a null value nothing is pushed, so each
        // match disappears.
        if (value != nullptr && !written) {
          out.push_back(newLine);
          written = true;
          insertAt = out.size();
        }
        continue;  // replaced, deleted, or a duplicate of a key already written
      }
      out.push_back(line);
      if (!t.empty()) insertAt = out.size();
      continue;
    }
    out.push_back(line);
  }
  if (key != nullptr && value != nullptr && !written) {
    // The target section runs to the end of the file, so no later header triggered the insertion.
    if (inTarget && sectionSeen) {
      out.insert(out.begin() + static_cast<long>(insertAt), newLine);
    } else {
      // The section does not exist yet: it is appended, after a blank line unless the file is
      // empty or already ends with one.
      if (!out.empty() && !trim(out.back()).empty()) out.push_back("");
      out.push_back("[" + trim(section) + "]");
      out.push_back(newLine);
    }
  }

  std::ostringstream text;
  for (const auto& l : out) text << l << '\n';
  // Write a temporary file beside the target and rename it over, so a crash
  // or a full disk never leaves a cut file behind.
  std::string tmp = std::string(filename) + ".tmp" + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 0;
  std::string data = text.str();
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose flushes buffered data and can fail when fwrite did not, so its result counts too; it
  // comes first in the expression so that the file is closed even after a failed write.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), filename) != 0) {
    std::remove(tmp.c_str());
    return 0;
  }
  return 1;
}
