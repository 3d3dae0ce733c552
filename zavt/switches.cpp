/*
 * Defines the one switch record, zeroed so every word starts off.
 */
#include "zavt/switches.h"

tpZAVTS4I ZAVTS4I{};
