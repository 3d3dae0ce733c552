/*
 * Holds the one process-wide state record and logs file-system faults, tolerating a null function
 * name.
 */
#include "zavt/platform_state.h"

#include "zavt/log.h"

tpZAVTS4 ZAVTS4;

void ZAVTS4_MSG_FS_Error(const char* func, int line) {
  LOGE("file-system error in %s (line %d): a file was handled that the open-file registry "
       "does not hold",
       func != nullptr ? func : "?", line);
}
