#pragma once
// The default access groups: every group from 0 to 200 without a directive
// in the client's directive store gets one, named "GRUPO <n>", whose text is
// the group file of the board data folder ("<data_dir>/K0617/boot/GRUPO<n>.ZAV",
// at most its first 2048 bytes; empty when the file is missing). A group
// that already has a directive is never changed, and one whose directive
// cannot be read is left for the next run.
class cVantorServer;

// Groups 0 to 200 of the server's client. An `exitArgument` above 0 ends the
// process (exit code 0) after the last group; `data` is not used. Returns 0.
int VANTOR_CriarGruposVantors(cVantorServer* server, int exitArgument, void* data);
