#pragma once
// The client library's record of a task's outcome in the task queue
// (tbltasks and its run log tbltasks_log).
//
// It belongs with the client's configuration object, but that object lives
// in a layer below the database layer, so it is a free function here taking
// the object, as VANTOR_BD_Init is: callers write
// ZAVT_VANTOR_Task_Save_Status(config, ...) where the client library would
// have config.ZAVT_VANTOR_Task_Save_Status(...).
#include "zavt/zavt_vantor.h"

// Records the outcome of task `taskId` on the client's database (its main
// connection text), in the local time of now:
// - the task row: `statuscode` and `retcode` as given, `status` the outcome
//   text (stored as every text the database layer writes: single quotes
//   become blanks), `dt_status`, and the edit audit columns;
// - then the task's newest run still marked running in tbltasks_log, when
//   there is one: `retcode` as given, marked ended, `retdesc` the outcome
//   text followed by ": " and `detail` when a detail is given (cut to the
//   column's 1024 characters), `dt_status` and `dt_termino`.
// `extra` is not stored (nothing passes one).
// 0 when the task row was written (also when no row has that id); 1 when it
// could not be, logged with the client id and the database's reason (the run
// is then left as it was).
int ZAVT_VANTOR_Task_Save_Status(ZAVT::zavt_vantor& config, unsigned taskId, int retcode,
                                 int statuscode, const char* status, const char* detail,
                                 const char* extra);
