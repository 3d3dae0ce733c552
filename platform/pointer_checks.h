#pragma once
// Null tests used before reading memory handed over by libraries.

// 1 when `p` is null, else 0.
int HAL_CheckReadPtr(const void* p);
// Always 0.
int HAL_CheckReadPtr2();
// As HAL_CheckReadPtr.
int HAL_CheckNull(const void* p);
