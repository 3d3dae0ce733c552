// Stand-ins for the database object's logins, photos and local files (the
// password cipher, photo storage, file compression and the local ini and log
// files), which are not built yet; the work that builds them replaces this
// file. Until then each says so once and answers "nothing done".
#include "utils/cBD.h"
#include "zavt/log.h"

int cBD::CriptoSenha(const char* /*text*/, char* out) {
  LOGW_ONCE("%s: not built yet", "CriptoSenha");
  if (out != nullptr) out[0] = '\0';
  return kFail;
}

int cBD::Compress(const char* /*source*/, const char* /*target*/) {
  LOGW_ONCE("%s: not built yet", "Compress");
  return kFail;
}

int cBD::DeCompress(const char* /*source*/, const char* /*target*/) {
  LOGW_ONCE("%s: not built yet", "DeCompress");
  return kFail;
}

int cBD::Image_Save(const char* /*path*/, unsigned int /*userId*/, const char* /*kind*/,
                    unsigned int* newId, u_string* error, int /*vtipo*/, int /*vid*/) {
  LOGW_ONCE("%s: not built yet", "Image_Save");
  if (newId != nullptr) *newId = 0;
  if (error != nullptr) *error = "Image_Save: not built yet";
  return kFail;
}

int cBD::setIniFile(const char* name) {
  LOGW_ONCE("not built yet: local ini and log files");
  return name == nullptr ? 0 : 1;
}
