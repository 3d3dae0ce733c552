/*
 * Scans from position 1, so a result of 0 can never be an argument's position.
 */
#include "zavt/console_args.h"

#include <cstring>

int u_CMD_Arg_Check(int argc, char** argv, const char* option) {
  if (argv == nullptr || option == nullptr) return 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], option) == 0) return i;
  }
  return 0;
}
