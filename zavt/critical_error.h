#pragma once
// The client library's record of a critical error: what a routine writes
// just before its caller ends the process, so that the operator finds why
// the program stopped.
//
// The record goes to the process log at fatal level, flushed at once (the
// caller exits next), and to standard error, which a console job's operator
// reads and which keeps the record when no log has been set up yet. The text
// is escaped and cut like any text from outside; pass no password and no
// connection text.

// Records the critical error `text` of `function` in `source` at `line`.
// Null texts count as empty. It returns: ending the process is the caller's.
void VANTOR_ErroCritico_LogarSair(const char* source, const char* function, int line,
                                  const char* text);
