#pragma once
// Elapsed-time measurement of one step, on the monotonic clock of the time
// seam (so tests that scale time see scaled readings).
#include <cstdint>

// The start mark of a measurement.
int64_t u_TimeMeasureStart();
// Whole milliseconds since `start` (0 for a mark in the future).
int u_TimeMeasureStop(int64_t start);
