#pragma once
// The state of one multipart upload, from the start of its reader to its
// end: what the client calls the file, where the server keeps it, and the
// byte range a resumed upload carries.
#include <cstdio>

#include "zavt/u_string.h"

namespace ZAVT {

class cWebServerUploadControl {
 public:
  cWebServerUploadControl() = default;
  ~cWebServerUploadControl() { CloseFile(); }
  cWebServerUploadControl(const cWebServerUploadControl&) = delete;
  cWebServerUploadControl& operator=(const cWebServerUploadControl&) = delete;

  // Closes the open file; false when its last bytes could not be written.
  bool CloseFile() {
    if (file == nullptr) return true;
    const bool ok = std::fclose(file) == 0;
    file = nullptr;
    return ok;
  }

  u_string clientFileName;  // "filename" of the part, lower case
  u_string serverFileName;  // the upload folder, then the file written
  std::FILE* file = nullptr;
  // "Content-Range: bytes start-end/total"; 0 when none was sent.
  int rangeStart = 0;
  int rangeEnd = 0;
  int rangeTotal = 0;
};

}  // namespace ZAVT
