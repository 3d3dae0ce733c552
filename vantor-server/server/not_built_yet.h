#pragma once
// Stand-ins for what a later part of the build brings: each says once, at
// warning level, that it is not built yet, and answers as its finished work
// would. They are plain functions in files named *_pending.cpp, one file per
// piece of work that replaces them.
#include "zavt/log.h"

// Logs "not built yet: <what>" the first time the calling site runs.
#define VANTOR_NOT_BUILT_YET(what) LOGW_ONCE("not built yet: %s", what)
