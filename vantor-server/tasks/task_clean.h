#pragma once
// The task queue's clean-up, run by the task runner's 90-second group.
class cBD;

// Deletes the finished tasks created more than 60 days ago and the run-log
// rows last changed more than 15 days ago, on the database of the
// installation's default client (setting client_id), whichever server's
// runner calls it. With `lender` (a connection to that database) the deletes
// run on it, borrowed and never closed; without, on a connection of its own.
// A delete that fails changes nothing and is tried again on the next call.
void tasksClean(cBD* lender = nullptr);
