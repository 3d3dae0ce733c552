/*
 * Works out a keyed mark for a task row and compares a stored mark with a freshly made one. The
 * key comes from the settings or else from a file in the data folder, which is made when reading
 * it yields nothing. Signing and checking build their text through one helper, so both agree on
 * field order and trimming. A failed key lookup gives an empty key, an empty key gives an empty
 * mark, and an empty mark matches no row.
 */
#include "vantor-server/tasks/task_signature.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "zavt/settings.h"
#include "zavt/system.h"

namespace {

constexpr const char* kKeySetting = "task_signing_key";
constexpr const char* kKeyFileName = "task-signing.key";
constexpr size_t kKeyBytes = 32;

// Each byte gives two digits, high half first: 0x3c becomes digits[3] and digits[12], "3c".
std::string hex(const unsigned char* bytes, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string trimmed(std::string text) {
  const size_t end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  const size_t begin = text.find_first_not_of(" \t\r\n");
  return begin == std::string::npos ? "" : text.substr(begin);
}

// Only the first line counts. A file that is absent, unreadable or blank there gives an empty
// string, which the caller takes as no key.
std::string readKeyFile(const std::string& path) {
  std::ifstream in(path);
  std::string key;
  std::getline(in, key);
  return trimmed(key);
}

// A new key written into a file of its own beside `path` and linked to that
// name only when none is there: a second process that makes one at the same
// moment keeps the first, and no reader ever sees half a key.
bool makeKeyFile(const std::string& path, std::string* error) {
  unsigned char bytes[kKeyBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    if (error != nullptr) *error = "no random bytes for the task key";
    return false;
  }
  const std::string key = hex(bytes, sizeof bytes) + "\n";
  // Beside `path` because a hard link cannot cross file systems; mkstemp fills in the X's in
  // place.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return false;
  }
  bool written = ::fchmod(fd, 0600) == 0 &&
                 ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  written = ::close(fd) == 0 && written;
  const bool linked = written && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
  // Saved now, since unlink may overwrite errno before the message is built.
  const int failure = errno;
  ::unlink(temporary.c_str());
  if (!linked && error != nullptr) *error = path + ": " + std::strerror(failure);
  return linked;
}

// Line breaks keep the fields apart: id 1 with type 23 and id 12 with type 3 give different texts.
// Any change to this layout makes the marks already stored stop matching.
std::string message(uint32_t id, int32_t type, uint32_t dependencyId,
                    const std::string& storedCommand) {
  return "tbltasks\n" + std::to_string(id) + "\n" + std::to_string(type) + "\n" +
         std::to_string(dependencyId) + "\n" + trimmed(storedCommand);
}

}  // namespace

std::string TASK_SigningKey(std::string* error) {
  const std::string configured = vantor::Settings::instance().get(kKeySetting);
  if (!configured.empty()) return configured;
  const std::string folder = u_AppDataPath();
  const std::string path = folder + "/" + kKeyFileName;
  std::string key = readKeyFile(path);
  if (!key.empty()) return key;
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (!makeKeyFile(path, error)) return "";
  // Read back instead of returned by makeKeyFile, because another process's key may be the one
  // that was kept.
  key = readKeyFile(path);
  if (key.empty() && error != nullptr) *error = path + ": the task key file is empty";
  return key;
}

std::string TASK_Signature(const std::string& key, uint32_t id, int32_t type, uint32_t dependencyId,
                           const std::string& storedCommand) {
  if (key.empty()) return "";
  const std::string text = message(id, type, dependencyId, storedCommand);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
           &size) == nullptr)
    return "";
  return hex(digest, size);
}

bool TASK_SignatureMatches(const std::string& key, const std::string& signature, uint32_t id,
                           int32_t type, uint32_t dependencyId, const std::string& storedCommand) {
  const std::string expected = TASK_Signature(key, id, type, dependencyId, storedCommand);
  const std::string given = trimmed(signature);
  // The sizes must be equal before the comparison, which reads expected.size() bytes from both
  // sides.
  return !expected.empty() && given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}
