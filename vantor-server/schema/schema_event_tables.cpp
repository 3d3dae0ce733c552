// Schema steps of the event tables: the added columns of tblvantors and its
// metadata table tblvantorsm, the monthly per-location counts tbllocalvantor
// and the occupancy table tbllotacao.
#include "platform/os_delay.h"
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/location_counts.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"

namespace {

// The pause after each of the first four fixes of the events table.
using vantor::cadence::kEventsTableFixPauseMs;

// Given as failLog by the two steps that deal with the metadata, the drop of the former columns
// and the creation of tblvantorsm. The fixes before them pass no text of their own.
constexpr const char* kEventsFixFailedLog = "**** ERRO ATUALIZANDO A TABELA TBLVANTORS ***: %s";

// What the event row keeps of the medium and the person at the time of the
// event.
constexpr const char* kAddMediaColumns =
    "ALTER TABLE tblvantors"
    " ADD COLUMN IF NOT EXISTS id_midia_bd integer,"
    " ADD COLUMN IF NOT EXISTS m_veic_marca varchar(10),"
    " ADD COLUMN IF NOT EXISTS m_veic_modelo varchar(10),"
    " ADD COLUMN IF NOT EXISTS m_veic_placa varchar(10),"
    " ADD COLUMN IF NOT EXISTS m_veic_cor varchar(10),"
    " ADD COLUMN IF NOT EXISTS m_descricao varchar(40),"
    " ADD COLUMN IF NOT EXISTS m_tipo_desc varchar(30),"
    " ADD COLUMN IF NOT EXISTS m_grupos varchar(255),"
    " ADD COLUMN IF NOT EXISTS m_digitado varchar(100),"
    " ADD COLUMN IF NOT EXISTS m_descricao_pc varchar(100),"
    " ADD COLUMN IF NOT EXISTS m_animal varchar(20),"
    " ADD COLUMN IF NOT EXISTS m_nome varchar(100),"
    " ADD COLUMN IF NOT EXISTS m_tipocadastro integer,"
    " ADD COLUMN IF NOT EXISTS m_email varchar(100),"
    " ADD COLUMN IF NOT EXISTS m_telefone varchar(20),"
    " ADD COLUMN IF NOT EXISTS m_obs varchar(100),"
    " ADD COLUMN IF NOT EXISTS m_foto_id integer,"
    " ADD COLUMN IF NOT EXISTS m_foto2_id integer;";

// One ALTER TABLE adds the three columns, so PostgreSQL adds them together or not at all. The step
// that runs it probes midia_ns32_0c alone and takes the other two as present when that one is.
constexpr const char* kAddMediaCodeColumns =
    "ALTER TABLE tblvantors"
    " ADD COLUMN IF NOT EXISTS midia_ns32_0c integer,"
    " ADD COLUMN IF NOT EXISTS midia_ns32_1c integer,"
    " ADD COLUMN IF NOT EXISTS midia_ns26c integer;";

// PostgreSQL's integer is signed 32-bit, so a code with its top bit set has to be written as a
// negative number: 0xFFFFFFFF becomes -1. NsCripto casts to int32_t for the columns of the same
// names in tblmidias.
constexpr const char* kAddCodeColumns =
    "ALTER TABLE tblvantors"
    " ADD COLUMN IF NOT EXISTS ns32_0c integer,"
    " ADD COLUMN IF NOT EXISTS ns32_1c integer,"
    " ADD COLUMN IF NOT EXISTS ns26c integer;";

// The metadata moved to tblvantorsm; their values are not carried over.
constexpr const char* kDropFormerColumns =
    "ALTER TABLE tblvantors"
    " DROP COLUMN IF EXISTS data_version,"
    " DROP COLUMN IF EXISTS data_log,"
    " DROP COLUMN IF EXISTS app_version,"
    " DROP COLUMN IF EXISTS ctrl_version,"
    " DROP COLUMN IF EXISTS ctrl_model,"
    " DROP COLUMN IF EXISTS mpid,"
    " DROP COLUMN IF EXISTS mveicid,"
    " DROP COLUMN IF EXISTS metatext,"
    " DROP COLUMN IF EXISTS metajson,"
    " DROP COLUMN IF EXISTS signature;"
    "DROP INDEX IF EXISTS tblvantors_idx_data_version;"
    "DROP INDEX IF EXISTS tblvantors_idx_app_version;"
    "DROP INDEX IF EXISTS tblvantors_idx_ctrl_version;"
    "DROP INDEX IF EXISTS tblvantors_idx_ctrl_model;"
    "DROP INDEX IF EXISTS tblvantors_idx_mpid;"
    "DROP INDEX IF EXISTS tblvantors_idx_mveicid;";

// One row per event row (aid holds the event's id).
constexpr const char* kCreateMetadataTable =
    "CREATE TABLE tblvantorsm ("
    " amid serial PRIMARY KEY,"
    " aid BIGINT DEFAULT 0,"
    " data_version BIGINT DEFAULT 0,"
    " data_log TEXT,"
    " app_version TEXT,"
    " ctrl_version TEXT,"
    " ctrl_model TEXT,"
    " mpid BIGINT DEFAULT 0,"
    " mveicid BIGINT DEFAULT 0,"
    " has_text INT DEFAULT 0,"
    " metatext TEXT,"
    " has_csv INT DEFAULT 0,"
    " metacsv TEXT,"
    " has_json INT DEFAULT 0,"
    " metajson JSON,"
    " signature TEXT);"
    "CREATE UNIQUE INDEX IF NOT EXISTS tblvantorsm_idx_amid ON tblvantorsm USING btree (amid);"
    "CREATE INDEX IF NOT EXISTS tblvantorsm_idx_aid ON tblvantorsm USING btree (aid);"
    "CREATE INDEX IF NOT EXISTS tblvantorsm_idx_data_version ON tblvantorsm USING btree "
    "(data_version);"
    "CREATE INDEX IF NOT EXISTS tblvantorsm_idx_app_version ON tblvantorsm USING btree "
    "(app_version);"
    "CREATE INDEX IF NOT EXISTS tblvantorsm_idx_ctrl_version ON tblvantorsm USING btree "
    "(ctrl_version);"
    "CREATE INDEX IF NOT EXISTS tblvantorsm_idx_ctrl_model ON tblvantorsm USING btree "
    "(ctrl_model);"
    "CREATE INDEX IF NOT EXISTS tblvantorsm_idx_mpid ON tblvantorsm USING btree (mpid);"
    "CREATE INDEX IF NOT EXISTS tblvantorsm_idx_mveicid ON tblvantorsm USING btree (mveicid);";

// Objects of older versions, dropped on every run (each only if it is there).
constexpr const char* kOldEventObjects[] = {
    "DROP VIEW IF EXISTS viewtblvantorsusuarios;",
    "DROP TABLE IF EXISTS tblvantors_users;",
    "DROP TABLE IF EXISTS tblvantors60dias;",
};

}  // namespace

// Brings an existing tblvantors to the current layout group by group: a probe selects one column,
// and the fix runs only when the probe's answer calls for it. The first failure returns 1 and
// leaves the later groups for another call, which passes quickly over those already done; 0 means
// the end was reached. The table itself is not created here: if it is missing, the first probe and
// its ALTER TABLE both fail and the result is 1.
int cVantorServer::CheckTable_tblvantors() {
  SchemaStep step(*this, "CheckTable_tblvantors");
  LOGI("...");
  // The numbers from __LINE__ move whenever lines are added above them, unlike the fixed failure
  // numbers of check_devices. The numbers inside the progress texts further down are plain text
  // and do not follow.
  step.Progress(__LINE__);
  // Each probe answers for its whole group: a table that has m_veic_marca is taken to have all
  // eighteen columns of kAddMediaColumns. A column added to an existing group would therefore
  // never reach a database that already passes the probe; it needs an entry with a probe of its
  // own. PostgreSQL rejects a select of a missing column even when the table is empty, so one row
  // is enough to ask for.
  int failed = step.Run({
      {.probe = "select m_veic_marca from tblvantors limit 1 offset 0",
       .closeBeforeFix = true,
       .fixProgressLine = __LINE__,
       .fix = kAddMediaColumns,
       .failLine = __LINE__,
       .doneProgressLine = __LINE__,
       .closeAfterFix = true,
       .pauseAfterFixMs = kEventsTableFixPauseMs},
      {.progressLine = __LINE__,
       .probe = "select midia_ns32_0c from tblvantors limit 1 offset 0",
       .closeBeforeFix = true,
       .fix = kAddMediaCodeColumns,
       .failLine = __LINE__,
       .closeAfterFix = true,
       .pauseAfterFixMs = kEventsTableFixPauseMs},
      {.probe = "select ns32_0c from tblvantors limit 1 offset 0",
       .fix = kAddCodeColumns,
       .failLine = __LINE__,
       .closeAfterFix = true,
       .pauseAfterFixMs = kEventsTableFixPauseMs},
      {.progressLine = __LINE__,
       .probe = "select data from tblvantors limit 1 offset 0",
       .fix = "ALTER TABLE tblvantors ADD COLUMN IF NOT EXISTS data date;",
       .failLine = __LINE__,
       .closeAfterFix = true,
       .pauseAfterFixMs = kEventsTableFixPauseMs},
  });
  // Stopping here also keeps the destructive step below from running on a table whose additions
  // did not succeed.
  if (failed != 0) return 1;
  LOGI("...");
  // Because of DEFAULT 0, event rows already stored read 0 in this column, while the columns added
  // above are null in such rows.
  failed = step.Run({.progressLine = __LINE__,
                     .probe = "select id_user_tblvantors from tblvantors limit 1 offset 0",
                     .fix = "ALTER TABLE tblvantors ADD COLUMN IF NOT EXISTS id_user_tblvantors "
                            "bigint DEFAULT 0;",
                     .failLine = __LINE__,
                     .closeAfterFix = true});
  if (failed != 0) return 1;
  LOGI("...");
  // Inverted: here the fix runs when the probe passes, that is, while metatext is still in
  // tblvantors. That column answers for all ten being dropped, so once it is gone the others are
  // not looked for again.
  failed = step.Run({.progressLine = __LINE__,
                     .progressText = "Sinc. Check table 616",
                     .probe = "select metatext from tblvantors limit 1 offset 0",
                     .inverted = true,
                     .fix = kDropFormerColumns,
                     .failLine = __LINE__,
                     .failLog = kEventsFixFailedLog,
                     .closeAfterFix = true});
  if (failed != 0) return 1;
  LOGI("...");
  // The same column name, now in the new table. If creation fails after the drop above, the next
  // call finds metatext gone from tblvantors, skips the drop and tries the creation again. The
  // CREATE TABLE has no IF NOT EXISTS, so a tblvantorsm that exists without metatext makes this
  // step fail.
  failed = step.Run({.progressLine = __LINE__,
                     .progressText = "Sinc. Check table [675]",
                     .probe = "SELECT metatext FROM tblvantorsm LIMIT 1 OFFSET 0",
                     .fix = kCreateMetadataTable,
                     .failLine = __LINE__,
                     .failLog = kEventsFixFailedLog,
                     .closeAfterFix = true});
  if (failed != 0) return 1;
  // Each drop is a run of its own with its result ignored, so one that fails neither holds back
  // the next nor changes the return value. The view comes first because PostgreSQL refuses a plain
  // DROP TABLE while a view depends on the table.
  for (const char* drop : kOldEventObjects) step.Run({.fix = drop, .mayFail = true});
  LOGI("...");
  step.Progress(__LINE__);
  return 0;
}

// Probes the monthly counts and builds them with the statements of location_counts.h, so the
// table's layout is to be changed there and not here.
int check_tbllocalvantor(cVantorServer* server) {
  SchemaStep step(*server, "check_tbllocalvantor");
  // Built once, when missing; an existing table is left as it is, however
  // old its counts.
  step.Run({.probe = kLocationCountsProbeSql, .fix = kLocationCountsRebuildSql, .mayFail = true});
  // The result of the run is not looked at: a caller gets 0 even when the build failed, and the
  // next call probes again.
  return 0;
}

// Creates the occupancy table in its first form and then widens it, handing back the result of the
// run as it is.
int check_tbllotacao(cVantorServer* server) {
  SchemaStep step(*server, "check_tbllotacao");
  // The order matters, since the second fix alters the table the first one makes. With no table,
  // the CREATE gives six columns, the probe for inout then fails and the ALTER adds ten, sixteen
  // in all; an older table with only the six goes straight to the ALTER. datahora has no time zone
  // while dhin, dhout and dhndf have one, so comparing them depends on the session's time zone.
  return step.Run({
      {.probe = "select id from tbllotacao limit 1 offset 0",
       .fix = "CREATE TABLE tbllotacao ("
              " id serial NOT NULL,"
              " mid bigint,"
              " tipo integer,"
              " datahora timestamp without time zone,"
              " localvantor character varying(100),"
              " ambiente integer);",
       .failLine = __LINE__},
      {.probe = "SELECT inout FROM tbllotacao LIMIT 1 OFFSET 0",
       .fix = "ALTER TABLE tbllotacao"
              " ADD COLUMN IF NOT EXISTS inout integer,"
              " ADD COLUMN IF NOT EXISTS evtin integer,"
              " ADD COLUMN IF NOT EXISTS dhin timestamp with time zone,"
              " ADD COLUMN IF NOT EXISTS localin text,"
              " ADD COLUMN IF NOT EXISTS evtout integer,"
              " ADD COLUMN IF NOT EXISTS dhout timestamp with time zone,"
              " ADD COLUMN IF NOT EXISTS localout text,"
              " ADD COLUMN IF NOT EXISTS evtndf integer,"
              " ADD COLUMN IF NOT EXISTS dhndf timestamp with time zone,"
              " ADD COLUMN IF NOT EXISTS localndf text;",
       .failLine = __LINE__},
  });
}
