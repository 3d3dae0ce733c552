// Permission checks of the loaded login.
#include "utils/cBD.h"

// Asked by module name, every module is granted and nothing is read.
int cBD::Permissao(const char* /*module*/, int /*unused*/) { return kOk; }
