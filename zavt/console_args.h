#pragma once
// The console jobs' access to their own arguments.

// The position (1 or more) of the first argument of `argv` that is exactly
// `option`, the program name at position 0 not counted; 0 when it is absent
// or any input is null.
int u_CMD_Arg_Check(int argc, char** argv, const char* option);
