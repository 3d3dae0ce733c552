#pragma once
// One database session for a whole run of the schema check.
//
// Over an up-to-date database a step costs a few probes, and opening a
// session (TLS, authentication, the session's set-up) costs the database far
// more: a run that opened one per step spent most of its time there. While a
// SchemaSession lives on a thread, the steps of its server that run on that
// thread borrow its connection instead of opening their own: every
// SchemaStep does so by itself, and the chain hands it to the steps that
// take a lent connection. The session closes when the object goes.
//
// A step whose fix wants a fresh session still gets one: closing the step's
// connection (closeBeforeFix, closeAfterFix) closes the shared one, and the
// next statement opens it again. Statements on the session run one request
// at a time, each its own transaction, so a failed probe or fix leaves
// nothing behind for the next step.
#include "utils/cBD.h"

class cVantorServer;

class SchemaSession {
 public:
  explicit SchemaSession(cVantorServer& server);
  ~SchemaSession();
  SchemaSession(const SchemaSession&) = delete;
  SchemaSession& operator=(const SchemaSession&) = delete;

  // The session of a run of `server`'s check on the calling thread, or null.
  static cBD* Of(const cVantorServer& server);

  cBD& db() { return db_; }

 private:
  // Constant after construction.
  const cVantorServer& server_;
  SchemaSession* outer_;  // the session this one hides on this thread, if any
  cBD db_;
};
