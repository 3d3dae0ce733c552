// Stand-in for the open-file registry, which is not built yet; the registry
// replaces this file. A program without the registry has opened no file
// through it, so there is nothing to close.
#include "zavt/log.h"

int FS_CloseAllFiles() {
  LOGW_ONCE("FS_CloseAllFiles: open-file registry not built yet");
  return 0;
}
