#pragma once
// The folder the running program was started from, where the suite keeps
// its programs side by side.
#include <string>

// The folder of the running program's executable, without a closing '/'
// ("/" for a program at the root). When the kernel does not say where the
// executable is, the current folder, ".".
std::string u_AppPathBin();
