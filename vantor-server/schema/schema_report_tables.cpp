// Schema steps of the report jobs and of the messages that deliver them: the
// report task table reporttask, whose rows the suite's clients write and the
// report workers carry out, and tblmessages, where a finished report that
// asked for delivery by e-mail or phone leaves one row per message.
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"

namespace {

constexpr const char* kCreateMessages =
    "CREATE TABLE public.tblmessages ("
    " id SERIAL,"
    " tipo integer,"
    " objid bigint,"
    " deliverytype integer,"
    " status integer,"
    " statusmsg text,"
    " dtcriacao timestamp with time zone,"
    " dtstatus timestamp with time zone) WITH (OIDS=FALSE);"
    "ALTER TABLE public.tblmessages OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS tblmessages_idx_deliverytype ON public.tblmessages"
    " USING btree (deliverytype);"
    "CREATE INDEX IF NOT EXISTS tblmessages_idx_dtcriacao ON public.tblmessages"
    " USING btree (dtcriacao);"
    "CREATE INDEX IF NOT EXISTS tblmessages_idx_dtstatus ON public.tblmessages"
    " USING btree (dtstatus);"
    "CREATE INDEX IF NOT EXISTS tblmessages_idx_id ON public.tblmessages USING btree (id);"
    "CREATE INDEX IF NOT EXISTS tblmessages_idx_objid ON public.tblmessages USING btree (objid);"
    "CREATE INDEX IF NOT EXISTS tblmessages_idx_status ON public.tblmessages USING btree (status);"
    "CREATE INDEX IF NOT EXISTS tblmessages_idx_tipo ON public.tblmessages USING btree (tipo);";

// Sender, recipient and content of a message.
constexpr const char* kAddMessageContent =
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS clienteid BIGINT;"
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS msgtipo INTEGER;"
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS fromemail TEXT;"
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS fromname TEXT;"
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS toemail TEXT;"
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS toname TEXT;"
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS subject TEXT;"
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS msghtml TEXT;"
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS appname TEXT;"
    "ALTER TABLE tblmessages ADD COLUMN IF NOT EXISTS msgid TEXT;";

constexpr const char* kCreateReportTasks =
    "CREATE TABLE reporttask ("
    " id SERIAL,"
    " versao int2,"
    " tipo int2,"
    " jsoncmd text,"
    " status int2,"
    " msg text,"
    " errormsg text,"
    " dtstatus timestamp with time zone,"
    " progress int2,"
    " uid int8,"
    " mid int8,"
    " mpid int8,"
    " mveicid int8,"
    " dti timestamp(6),"
    " dtf timestamp(6),"
    " chave1 text,"
    " chave2 text,"
    " chave3 text,"
    " chave4 text,"
    " solicitante text,"
    " email text,"
    " phone text,"
    " formato text,"
    " dtcriacao timestamp with time zone,"
    " dti_task timestamp with time zone,"
    " dtf_task timestamp with time zone,"
    " criado_por text,"
    " criado_em text,"
    " fname text);";

constexpr const char* kReportTaskIndexes =
    "CREATE INDEX IF NOT EXISTS reporttask_idx_mid ON reporttask USING btree (mid);"
    "CREATE INDEX IF NOT EXISTS reporttask_idx_mpid ON reporttask USING btree (mpid);"
    "CREATE INDEX IF NOT EXISTS reporttask_idx_mveicid ON reporttask USING btree (mveicid);"
    "CREATE INDEX IF NOT EXISTS reporttask_idx_uid ON reporttask USING btree (uid);";

}  // namespace

int checkTable_tblmessages(cVantorServer* server) {
  SchemaStep step(*server, "checkTable_tblmessages");
  return step.Run({
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT id FROM tblmessages LIMIT 1",
       .fix = kCreateMessages,
       .failLine = __LINE__},
      {.runner = SchemaRunner::kReader,
       .probe = "SELECT fromemail FROM tblmessages LIMIT 1 OFFSET 0",
       .fix = kAddMessageContent,
       .failLine = __LINE__},
  });
}

int checkTable_reportTask(cVantorServer* server) {
  SchemaStep step(*server, "checkTable_reportTask");
  if (step.ProbePasses(
          {.runner = SchemaRunner::kReaderId, .probe = "SELECT id FROM reporttask LIMIT 1"}))
    return 0;
  // Only the table itself can fail the step: without the role zavusr it
  // stays with the connecting role, and a table without its indexes still
  // serves (they are not tried again, as the table is there next time).
  return step.Run({
      {.runner = SchemaRunner::kReader, .fix = kCreateReportTasks, .failLine = __LINE__},
      {.runner = SchemaRunner::kReader,
       .fix = "ALTER TABLE reporttask OWNER TO zavusr;",
       .mayFail = true},
      {.runner = SchemaRunner::kReader, .fix = kReportTaskIndexes, .mayFail = true},
  });
}
