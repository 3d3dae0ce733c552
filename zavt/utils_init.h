#pragma once
// Start-up of the utility library and of its allocator, as the hardware
// start-up of the platform calls them. The library needs no set-up on this
// platform: both answer 0.
int utils_init();
int utils_alloc_init(int pool, int size);
