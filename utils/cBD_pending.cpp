// cBD operations whose real bodies come with the logins, the local files and
// the photos. Until then each says so once and answers as "nothing done".
#include <atomic>

#include "utils/cBD.h"
#include "zavt/log.h"

namespace {

void notBuiltYet(std::atomic<bool>& told, const char* what) {
  if (!told.exchange(true)) LOGW("%s: not built yet", what);
}

}  // namespace

int cBD::CriptoSenha(const char* /*text*/, char* out) {
  static std::atomic<bool> told{false};
  notBuiltYet(told, "CriptoSenha");
  if (out != nullptr) out[0] = '\0';
  return kFail;
}

int cBD::Compress(const char* /*source*/, const char* /*target*/) {
  static std::atomic<bool> told{false};
  notBuiltYet(told, "Compress");
  return kFail;
}

int cBD::DeCompress(const char* /*source*/, const char* /*target*/) {
  static std::atomic<bool> told{false};
  notBuiltYet(told, "DeCompress");
  return kFail;
}

int cBD::Image_Save(const char* /*path*/, unsigned int /*userId*/, const char* /*kind*/,
                    unsigned int* newId, u_string* error, int /*vtipo*/, int /*vid*/) {
  static std::atomic<bool> told{false};
  notBuiltYet(told, "Image_Save");
  if (newId != nullptr) *newId = 0;
  if (error != nullptr) *error = "Image_Save: not built yet";
  return kFail;
}
