/*
 * Answers null tests with 1 or 0, never dereferencing a pointer.
 */
#include "platform/pointer_checks.h"

int HAL_CheckReadPtr(const void* p) { return p == nullptr ? 1 : 0; }
int HAL_CheckReadPtr2() { return 0; }
int HAL_CheckNull(const void* p) { return HAL_CheckReadPtr(p); }
