// Schema steps of the parking desk's tables: the account items cpr_item (the
// cash desk books under account 100) and the parking tickets tblrotticket.
// The server writes no rows into either; the suite's clients do.
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"

namespace {

// Makes cpr_item when it is missing, and makes an empty one anew with today's
// columns. A table that holds rows is never dropped: the text locks the table
// and counts again before it drops anything, so a row that another program
// wrote since the step's own count keeps the table, and so does a first probe
// that failed for want of a connection rather than of the table. A table
// with rows but without the id column cannot be told apart from another
// program's table: the step fails with that reason instead of dropping it.
// One request, so the lock holds until the new table is there.
constexpr const char* kRebuildAccountItems =
    "DO $$ BEGIN"
    " IF to_regclass('cpr_item') IS NOT NULL THEN"
    "  LOCK TABLE cpr_item IN ACCESS EXCLUSIVE MODE;"
    "  IF EXISTS (SELECT 1 FROM cpr_item) THEN"
    "   IF NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = 'cpr_item'::regclass"
    "     AND attname = 'id' AND NOT attisdropped) THEN"
    "    RAISE EXCEPTION 'cpr_item holds rows but has no column id: left as it is';"
    "   END IF;"
    "   RETURN;"
    "  END IF;"
    "  DROP TABLE cpr_item;"
    " END IF;"
    " CREATE TABLE cpr_item ("
    "  id serial NOT NULL,"
    "  conta integer,"
    "  cadastro integer,"
    "  obs text,"
    "  documento character(50),"
    "  status integer,"
    "  tipo integer,"
    "  forma integer,"
    "  criado_em timestamp without time zone,"
    "  criado_por_id integer,"
    "  criado_por_nome character(255),"
    "  editado_em timestamp without time zone,"
    "  editado_por_id integer,"
    "  editado_por_nome character(255),"
    "  categoria integer,"
    "  pedido integer,"
    "  local_pgto integer,"
    "  sub_categoria integer,"
    "  item_pai integer,"
    "  notafiscal character(12),"
    "  valor numeric(10,4),"
    "  data_doc timestamp without time zone,"
    "  vencimento timestamp without time zone,"
    "  ok character(1),"
    "  ok2 character(1));"
    "END $$;";

constexpr const char* kAddFurtherAmounts =
    "ALTER TABLE cpr_item"
    " ADD COLUMN IF NOT EXISTS valor2 numeric(10,4),"
    " ADD COLUMN IF NOT EXISTS valor3 numeric(10,4),"
    " ADD COLUMN IF NOT EXISTS valor4 numeric(10,4),"
    " ADD COLUMN IF NOT EXISTS valor5 numeric(10,4);";

constexpr const char* kCreateTickets =
    "CREATE TABLE tblrotticket ("
    " id serial NOT NULL,"
    " dhentrada timestamp without time zone,"
    " dhsaida timestamp without time zone,"
    " dhliberacao timestamp without time zone,"
    " impresso character(20),"
    " local character(100),"
    " tipoentrada integer,"
    " tiposaida integer) WITH (OIDS=FALSE);"
    "ALTER TABLE tblrotticket OWNER TO zavusr;";

// The number of prints and the vehicle read at entry and at exit.
constexpr const char* kAddTicketVehicleColumns =
    "ALTER TABLE tblrotticket"
    " ADD COLUMN IF NOT EXISTS impressoes INTEGER,"
    " ADD COLUMN IF NOT EXISTS veic_placa TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_marca TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_modelo TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_cor TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_ano TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_anoModelo TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_municipio TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_situacao TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_placa_saida TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_marca_saida TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_modelo_saida TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_cor_saida TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_ano_saida TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_anoModelo_saida TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_municipio_saida TEXT,"
    " ADD COLUMN IF NOT EXISTS veic_situacao_saida TEXT;";

}  // namespace

int CheckTable_cpr(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_cpr");
  step.Progress(__LINE__);
  // Made anew when missing, or when empty and older than the ok2 column; a
  // count that fails counts as rows.
  bool rebuild = !step.ProbePasses({.probe = "select id from cpr_item limit 1 offset 0;"});
  if (!rebuild) {
    rebuild = step.db().BD_ExecCountQuery("select count(*) from cpr_item limit 1 offset 0;") == 0 &&
              !step.ProbePasses({.probe = "select ok2 from cpr_item limit 1 offset 0;"});
  }
  if (rebuild &&
      step.Run({.fix = kRebuildAccountItems, .failLine = __LINE__, .closeAfterFix = true}) != 0)
    return 1;

  return step.Run({
      {.progressLine = __LINE__,
       .probe = "select valor2 from cpr_item limit 1 offset 0",
       .fix = kAddFurtherAmounts,
       .failLine = __LINE__,
       .closeAfterFix = true},
      // The mark column is added when missing; a failure to add it is not reported.
      {.probe = "select ok from cpr_item limit 1 offset 0;",
       .fix = "ALTER TABLE cpr_item ADD COLUMN IF NOT EXISTS ok character(1);",
       .mayFail = true},
  });
}

int CheckTable_tblrotticket(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_tblrotticket");
  return step.Run({
      {.progressLine = __LINE__,
       .probe = "select id from tblrotticket limit 1 offset 0",
       .fix = kCreateTickets,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select dhstatus from tblrotticket limit 1 offset 0",
       .fix = "ALTER TABLE tblrotticket ADD COLUMN IF NOT EXISTS dhstatus timestamp without "
              "time zone;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select valor from tblrotticket limit 1 offset 0",
       .fix = "ALTER TABLE tblrotticket ADD COLUMN IF NOT EXISTS valor numeric;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select id_user_db from tblrotticket limit 1 offset 0",
       .fix = "ALTER TABLE tblrotticket ADD COLUMN IF NOT EXISTS id_user_db integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select tipo from tblrotticket limit 1 offset 0",
       .fix = "ALTER TABLE tblrotticket ADD COLUMN IF NOT EXISTS tipo integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT veic_placa FROM tblrotticket LIMIT 1 OFFSET 0",
       .fix = kAddTicketVehicleColumns,
       .failLine = __LINE__,
       .closeAfterFix = true},
  });
}
