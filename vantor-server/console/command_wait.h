#pragma once
// Running one external program from a console job: on a thread of its own,
// while the job waits for its end.
//
// The program gets its argument vector as it is, with no shell between, and
// only the environment the command carries (platform/program_runner.h): a
// password a program needs travels in that environment, never on its
// command line, where any user of the machine could read it.
#include <atomic>

#include "platform/program_runner.h"

// The record of one external command; it lives on the waiting caller's
// stack until the command thread has cleared `running`.
struct tpCMD {
  std::atomic<int> running{0};  // 1 while the command thread runs
  int result = -1;              // the program's exit status; -1 when it did not run
  vantor::platform::Command command;
};

// Runs `command` on the thread tkCmd and waits for it, looking every 100 ms.
// The program's exit status (0 for success); 127 when it could not be
// started; -1 when it was killed after the command's time-out.
int ExecCmdWait(const vantor::platform::Command& command);

// The command thread: runs the record's command through runCommand, keeps
// its exit status as the result, then clears the running flag.
void* tkCmd(void* record);
