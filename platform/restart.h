#pragma once
// Ending the process so that its supervisor starts it again.

// Marks the platform state record as restarting (bit 0x10 of ZAVTS4.flags),
// closes every file of the open-file registry, ends the suite's companion
// programs named in the setting `restart_companions` (executable names,
// separated by commas) and ends the process with exit status -6 (250 as a
// parent sees it).
[[noreturn]] void ZAVTS4_Restart();
