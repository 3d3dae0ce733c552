#pragma once
// Uploaded history envelopes as master hubs deliver them, for tests (and the
// import benchmark): {"clienteId", "dtsend", "files": [{"type", "content"
// (base64), "zlib"}]}, with CSV events files in Latin-1 and JSON events
// files {"versao", "tipo", "format", "data"}. Nothing here asserts: failures
// come back as results.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantor::test {

// CSV lines (UTF-8 here) as a hub writes them: Latin-1, each ended by "\n".
// False when a line holds a character Latin-1 cannot.
bool csvEventsFile(const std::vector<std::string>& utf8Lines, std::string& bytes);

// A JSON events file holding `events` (an array of event objects).
nlohmann::json jsonEventsFile(const nlohmann::json& events);

// One element of "files": `bytes` in base64, zlib-compressed first
// (ZLIB_Compress) when `zlib`; "zlib" is written only when `zlib` is true.
// A null value when the compression fails.
nlohmann::json envelopeFile(const std::string& type, const std::string& bytes, bool zlib = false);

// An envelope for `clientId` with these elements.
nlohmann::json historyEnvelope(int clientId, const std::vector<nlohmann::json>& files);

// Writes the envelope (or any text) as the file `path`. False when it cannot.
bool writeEnvelope(const std::string& path, const nlohmann::json& envelope);
bool writeTextFile(const std::string& path, const std::string& bytes);

}  // namespace vantor::test
