#pragma once
// The frame that every table step of the schema check follows.
//
// A step guarantees a group of database objects through a list of pairs: a
// probe (a one-row select naming the object) and a fix (one request of one
// or more statements, applied whole or not at all) that runs when the probe
// fails. The database is the step's only state, so every run starts again at
// the first pair and a run over an up-to-date database sends only probes.
//
// A step builds one SchemaStep, named after itself, and runs its pairs
// through it:
//
//   SchemaStep step(*server, "check_example");
//   return step.Run({
//       {.probe = "SELECT id FROM example LIMIT 1",
//        .fix = "CREATE TABLE example (id serial PRIMARY KEY)",
//        .failLine = __LINE__},
//   });
//
// Only SchemaStep writes a step's failure record and takes its retry pause.
// Every record carries in "line" the source line that declares it (the
// `__LINE__` of its field), so each writer has its own number and its
// progress text names it.
//
// Conventions of the fixes: a fix that adds several columns writes ADD COLUMN
// IF NOT EXISTS, one that creates indexes CREATE INDEX IF NOT EXISTS, one
// that removes old objects DROP ... IF EXISTS, so a half-applied older schema
// is completed instead of failing on every run. A table created by a fix is
// created plainly: one that exists with another layout still fails.
#include <initializer_list>
#include <string>

#include "utils/cBD.h"
#include "utils/data_reader.h"

class cVantorServer;

// Progress texts; the line of the record replaces the %d.
inline constexpr const char* kSchemaProgress = "Sinc. Check table %d";
inline constexpr const char* kSchemaProgressColon = "Sinc. Check table: %d";

// The columns that say who created a row and who last edited it, and when,
// as the suite's clients fill them; a table's CREATE TABLE lists them last.
#define SCHEMA_EDIT_COLUMNS                                                    \
  " criado_por_id INTEGER, criado_por varchar(255), criado_em varchar(255),"   \
  " data_criacao timestamp without time zone, editado_por_id INTEGER,"         \
  " editado_por varchar(255), editado_em varchar(255),"                        \
  " data_edicao timestamp without time zone"

// Which of the step's connection objects runs a pair, and how its probe is
// read. The fix runs on the same object, and a failure record carries that
// object's error text.
enum class SchemaRunner {
  kBd,        // the step's cBD: passes when the statement completes
  kReader,    // the step's reader: passes when the reader reports no error
  kReaderId,  // the reader's id read: passes when the value is not negative
              // (no row reads 0; a first row holding a negative number fails)
};

// How a step reports a fix that failed. Every way returns 1 from the pair.
enum class SchemaFailure {
  kRecordAndRetryPause,  // failure record, then the server's retry pause
  kRecordAndLongPause,   // failure record, then a pause of vantor::cadence::kSchemaLongPauseMs
  kLogOnly,              // only the failure log line (failLog) and a debug trace
};

// One probe and its fix. The fields are in the order things happen; a
// record whose line is 0 is not written.
struct SchemaPair {
  int progressLine = 0;  // progress record before the probe
  const char* progressText = kSchemaProgress;
  SchemaRunner runner = SchemaRunner::kBd;
  // Without a probe and a trigger, the fix runs on every run.
  const char* probe = nullptr;
  // Instead of a probe: the fix runs while no trigger of this name exists
  // anywhere in the database (a failed look-up counts as none).
  const char* trigger = nullptr;
  // The fix removes an old object: it runs when the probe passes.
  bool inverted = false;
  bool closeBeforeFix = false;
  int fixProgressLine = 0;  // progress record before the fix
  const char* fix = nullptr;
  int failLine = 0;                // the failure record's line
  const char* failLog = nullptr;   // error log line of a failure; %s is the error text
  bool mayFail = false;            // the fix's failure is ignored
  // The fix creates this sequence (schema public): when it fails because a
  // relation of that name exists (SQLSTATE 42P07) and the catalogue shows
  // that relation to be a sequence, the fix counts as done and the objects
  // made next take their numbers from the sequence that is there.
  const char* existingSequence = nullptr;
  SchemaFailure failure = SchemaFailure::kRecordAndRetryPause;
  int doneProgressLine = 0;        // progress record after a successful fix
  bool closeAfterFix = false;      // the next statement opens a new connection
  int pauseAfterFixMs = 0;         // pause of the calling thread after a successful fix
};

class SchemaStep {
 public:
  // The connection objects are named after the step and built on the
  // client's main connection text; each opens its connection at its first
  // statement and closes it when the step returns. Within a run of the
  // chain both borrow the run's session instead (schema_session.h).
  SchemaStep(cVantorServer& server, const char* name);
  SchemaStep(const SchemaStep&) = delete;
  SchemaStep& operator=(const SchemaStep&) = delete;

  const char* name() const { return name_; }
  cBD& db() { return db_; }
  // The step's reader, attached to the connection text at first use.
  ZAVT::DataReader& reader();
  // Attaches the reader and tests the attachment: 0, or the failure result
  // (record with the reader's error text, pause, 1).
  int AttachReader(int failLine);

  // Closes the step's connection, and the run's session with it, so that
  // the next statement opens a fresh one.
  void CloseConnection();

  // Progress record (ret 3, func the step's name).
  void Progress(int line, const char* text = kSchemaProgress);

  // The pair's probe alone, on its runner: true when it passes. For steps
  // whose fix is more than one request, or runs only after another pair's
  // fix: they probe here and run the fixes as pairs without a probe.
  bool ProbePasses(const SchemaPair& pair);

  // One pair: 0 when its objects are in place (or its fix may fail); 1
  // after a failed fix, once the failure record is written and the pause
  // taken.
  int Run(const SchemaPair& pair);
  // The pairs in order, up to the first that fails: 0 or 1.
  int Run(std::initializer_list<SchemaPair> pairs);

  // A failed step: the failure record (ret 40, func the step's name, desc
  // `error`), the error log line when `logFormat` is given (%s the error),
  // the pause; returns 1. `how` leaves out the record and the pause, or
  // lengthens the pause.
  int Fail(int line, const std::string& error, const char* logFormat = nullptr,
           SchemaFailure how = SchemaFailure::kRecordAndRetryPause);

 private:
  int attachReader();
  bool fixNeeded(const SchemaPair& pair);
  // Runs the fix; false with `error` set to the running object's error text.
  bool runFix(const SchemaPair& pair, std::string* error);
  // Runs `sql` on the step's cBD keeping the result: true when it completed.
  bool execOnDb(const char* sql);
  // Whether the failed fix of `pair` met its existing sequence.
  bool metExistingSequence(const SchemaPair& pair);

  cVantorServer& server_;
  const char* name_;
  cBD db_;
  ZAVT::DataReader reader_;
  cBD* session_;  // the run's session, or null: connections of the step's own
  bool readerAttached_ = false;
};
