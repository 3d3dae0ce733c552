#include "vantor-server/console/command_wait.h"

#include "platform/os_delay.h"
#include "platform/os_tasks.h"
#include "vantor-server/server/cadences.h"

int ExecCmdWait(const vantor::platform::Command& command) {
  tpCMD record;
  record.command = command;
  record.running.store(1);
  HAL_TaskCreate(tkCmd, "tkCmd", 0, &record, 0, 0);
  while (record.running.load() != 0) HAL_TaskDelayMs(vantor::cadence::kCommandWaitPollMs);
  return record.result;
}

void* tkCmd(void* argument) {
  auto* record = static_cast<tpCMD*>(argument);
  record->result = vantor::platform::runCommand(record->command).status();
  // The last touch of the record: the waiting caller may free it at once.
  record->running.store(0);
  return nullptr;
}
