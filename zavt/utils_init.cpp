#include "zavt/utils_init.h"

// The library's state is built on first use (settings, the timer service,
// the log), and memory comes from the C++ run-time: nothing to prepare.
int utils_init() { return 0; }

int utils_alloc_init(int, int) { return 0; }
