#pragma once
// Ending every process of a name.

// Ends every process called `name`, output discarded, in three steps one
// after the other: a terminate request to each (killall), a kill signal to
// each (killall -9), and a kill signal to every process id pidof reports for
// the name. The name is always one argument after "--", never seen by a
// shell. Returns the status of the last step: kill's exit status, or pidof's
// (1) when it found no process; 1 for an empty name.
int KILLALL(const char* name);
