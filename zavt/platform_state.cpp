#include "zavt/platform_state.h"

tpZAVTS4 ZAVTS4;
