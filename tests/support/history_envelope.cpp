/*
 * Builds upload envelopes from the inside out: the events text or JSON first, then envelopeFile to
 * pack bytes as base64, historyEnvelope to gather such elements, and writeEnvelope to dump the
 * result to disk. What jsonEventsFile returns has to be dumped to text by the caller, since
 * envelopeFile takes bytes. historyEnvelope does not check its elements, so a null value from a
 * failed compression must be caught before it.
 */
#include "support/history_envelope.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zavt/base64.h"
#include "zavt/u_string.h"
#include "zavt/zlib_file.h"

namespace vantor::test {

namespace {

bool readFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return true;
}

// The bytes through ZLIB_Compress, by way of two files of this process.
bool compressed(const std::string& bytes, std::string& out) {
  static std::atomic<int> serial{0};
  // The process id keeps parallel test processes apart and the serial keeps calls within one
  // apart: process 4711 makes "envelope-4711-0.plain", then "envelope-4711-1.plain".
  const std::string base = (std::filesystem::temp_directory_path() /
                            ("envelope-" + std::to_string(::getpid()) + "-" +
                             std::to_string(serial++)))
                               .string();
  const std::string plain = base + ".plain", packed = base + ".z";
  const bool ok = writeTextFile(plain, bytes) &&
                  ZLIB_Compress(plain.c_str(), packed.c_str()) == ZLIB_OK && readFile(packed, out);
  std::remove(plain.c_str());
  std::remove(packed.c_str());
  return ok;
}

}  // namespace

bool csvEventsFile(const std::vector<std::string>& utf8Lines, std::string& bytes) {
  bytes.clear();
  for (const std::string& line : utf8Lines) {
    std::string latin1;
    // On failure, bytes keeps the lines converted before this one.
    if (!Utf8ToLatin1(line, latin1)) return false;
    bytes += latin1 + "\n";
  }
  return true;
}

nlohmann::json jsonEventsFile(const nlohmann::json& events) {
  return {{"versao", 1}, {"tipo", 1}, {"format", "json"}, {"data", events}};
}

nlohmann::json envelopeFile(const std::string& type, const std::string& bytes, bool zlib) {
  std::string content = bytes;
  if (zlib && !compressed(bytes, content)) return nullptr;
  nlohmann::json file = {{"type", type},
                         {"content", crypto::Base64Encode(content.data(), content.size())}};
  if (zlib) file["zlib"] = true;
  return file;
}

nlohmann::json historyEnvelope(int clientId, const std::vector<nlohmann::json>& files) {
  return {{"clienteId", clientId}, {"dtsend", "2024-03-01 12:00:00"}, {"files", files}};
}

bool writeEnvelope(const std::string& path, const nlohmann::json& envelope) {
  return writeTextFile(path, envelope.dump());
}

bool writeTextFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The flush brings out write errors that buffering would hide; a file that could not be opened
  // gives false here as well.
  return static_cast<bool>(out.flush());
}

}  // namespace vantor::test
