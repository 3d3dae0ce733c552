#pragma once
// The runs of the task queue's rows in tbltasks_log, as the runner and the
// SQL and program tasks write them (task_execution.cpp).
#include <string>

#include "platform/rtc_time.h"
#include "vantor-server/tasks/task_record.h"

class cBD;

// Ends the run of `task` (its log row `task.logId`; when that is 0, a new
// row that starts and ends at `end`) with its result (TaskRunResult), its
// text (cut to the column) and its end time.
void TASK_EndRun(cBD& db, tpDBTASK& task, int result, const std::string& text, RTCTime end);
