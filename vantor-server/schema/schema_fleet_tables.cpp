// Schema step of the vehicle-fleet register: trip destinations, reasons and
// conformity items, the trip records (a vehicle's exit and return with
// odometer readings, drivers, the access events of both, remarks and damage)
// and the conformity answers given for a trip. The suite's clients write
// their rows.
//
// The "line" of each failure record is a fixed number that clients and
// operators know for that failure, not a source position.
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"

namespace {

// Builds the PostgreSQL tables of the fleet register and brings older ones up to date. The
// constants hold the SQL, and the step at the end pairs each with a probe query, so a statement is
// sent when its probe fails. The CREATE texts give the tables as first made; columns added since
// then live in separate ALTER fixes that run after them. A CREATE text edited here therefore never
// reaches a database that already has the table, and a new column needs a pair of its own. Handing
// each table to zavusr also hands over the sequence behind its id.
constexpr const char* kCreateDestinations =
    "CREATE TABLE public.frota_dst ("
    " id SERIAL,"
    " vtipo integer,"
    " vid bigint,"
    " destino TEXT,"
    " dtcriacao timestamp with time zone,"
    " dtedicao timestamp with time zone) WITH (OIDS=FALSE);"
    "ALTER TABLE public.frota_dst OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS frota_dst_vtipo_idx ON public.frota_dst USING btree (vtipo);"
    "CREATE INDEX IF NOT EXISTS frota_dst_vid_idx ON public.frota_dst USING btree (vid);"
    "CREATE INDEX IF NOT EXISTS frota_dst_dtcriacao_idx ON public.frota_dst"
    " USING btree (dtcriacao);"
    "CREATE INDEX IF NOT EXISTS frota_dst_dtedicao_idx ON public.frota_dst"
    " USING btree (dtedicao);";

// CREATE TABLE has no IF NOT EXISTS, so the probe is what keeps this from running over an existing
// table, where it would end in an error. IF NOT EXISTS on an index compares the name alone: an
// index of the same name over other columns would be kept as it is.
constexpr const char* kCreateReasons =
    "CREATE TABLE public.frota_motiv ("
    " id SERIAL,"
    " vtipo integer,"
    " vid bigint,"
    " motivo TEXT,"
    " dtcriacao timestamp with time zone,"
    " dtedicao timestamp with time zone) WITH (OIDS=FALSE);"
    "ALTER TABLE public.frota_motiv OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS frota_motiv_vtipo_idx ON public.frota_motiv USING btree (vtipo);"
    "CREATE INDEX IF NOT EXISTS frota_motiv_vid_idx ON public.frota_motiv USING btree (vid);"
    "CREATE INDEX IF NOT EXISTS frota_motiv_dtcriacao_idx ON public.frota_motiv"
    " USING btree (dtcriacao);"
    "CREATE INDEX IF NOT EXISTS frota_motiv_dtedicao_idx ON public.frota_motiv"
    " USING btree (dtedicao);";

// Sent as one request, the statements take effect together: if zavusr does not exist, the change
// of owner fails and the new table is rolled back with it, so the next run finds nothing half
// made. Columns other than id have no default and stay null unless the writing client fills them,
// both timestamps included.
constexpr const char* kCreateConformityItems =
    "CREATE TABLE public.frota_conf ("
    " id SERIAL,"
    " vtipo integer,"
    " vid bigint,"
    " conformidade text,"
    " dtcriacao timestamp with time zone,"
    " dtedicao timestamp with time zone) WITH (OIDS=FALSE);"
    "ALTER TABLE public.frota_conf OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS frota_conf_vtipo_idx ON public.frota_conf USING btree (vtipo);"
    "CREATE INDEX IF NOT EXISTS frota_conf_vid_idx ON public.frota_conf USING btree (vid);"
    "CREATE INDEX IF NOT EXISTS frota_conf_dtcriacao_idx ON public.frota_conf"
    " USING btree (dtcriacao);"
    "CREATE INDEX IF NOT EXISTS frota_conf_dtedicao_idx ON public.frota_conf"
    " USING btree (dtedicao);";

// One row ties an item (frota_conf_id) to a trip (frota_reg_id). These are plain numbers without
// foreign keys, which is why this table can be created before frota_reg, and why deleting an item
// or a trip leaves its answers behind. The indexes are not unique, so the database accepts two
// rows for the same item and trip. The answer's conformidade column is missing here because the
// last pair of the step adds it.
constexpr const char* kCreateConformityAnswers =
    "CREATE TABLE public.frota_reg_conf ("
    " id SERIAL,"
    " frota_conf_id bigint,"
    " frota_reg_id bigint,"
    " saida integer,"
    " ok integer,"
    " obs TEXT,"
    " dtcriacao timestamp with time zone,"
    " dtedicao timestamp with time zone) WITH (OIDS=FALSE);"
    "ALTER TABLE public.frota_reg_conf OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS frota_reg_conf_frota_conf_id_idx ON public.frota_reg_conf"
    " USING btree (frota_conf_id);"
    "CREATE INDEX IF NOT EXISTS frota_reg_conf_frota_reg_id_idx ON public.frota_reg_conf"
    " USING btree (frota_reg_id);"
    "CREATE INDEX IF NOT EXISTS frota_reg_conf_saida_idx ON public.frota_reg_conf"
    " USING btree (saida);"
    "CREATE INDEX IF NOT EXISTS frota_reg_conf_ok_idx ON public.frota_reg_conf USING btree (ok);"
    "CREATE INDEX IF NOT EXISTS frota_reg_conf_dtcriacao_idx ON public.frota_reg_conf"
    " USING btree (dtcriacao);"
    "CREATE INDEX IF NOT EXISTS frota_reg_conf_dtedicao_idx ON public.frota_reg_conf"
    " USING btree (dtedicao);";

// Exit and return share one row, in matching sets of columns (kmsaida and kmentrada, dtsaida and
// dtentrada). All of them may be null, so a row can be stored with its exit half and completed
// later. Destination and reason are held both as an id and as text, and with no foreign key the
// text stays unchanged when the row in frota_dst or frota_motiv is edited or deleted. Nothing in
// the table compares the two odometer readings; that is left to the writers.
constexpr const char* kCreateTrips =
    "CREATE TABLE public.frota_reg ("
    " id SERIAL,"
    " vtipo integer,"
    " vid bigint,"
    " veiculo text,"
    " destid bigint,"
    " dest text,"
    " motid bigint,"
    " motiv text,"
    " kmsaida bigint,"
    " aevtid_saida bigint,"
    " condutor_saida_vtipo integer,"
    " condutor_saida_vid bigint,"
    " condutor_saida_nome text,"
    " saidaobs text,"
    " dtsaida timestamp with time zone,"
    " kmentrada bigint,"
    " aevtid_entrada bigint,"
    " condutor_entrada_vtipo integer,"
    " condutor_entrada_vid bigint,"
    " condutor_entrada_nome text,"
    " entradaobs text,"
    " dtentrada timestamp with time zone,"
    " dtcriacao timestamp with time zone,"
    " dtedicao timestamp with time zone,"
    " checksum TEXT) WITH (OIDS=FALSE);"
    "ALTER TABLE public.frota_reg OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_vtipo ON public.frota_reg USING btree (vtipo);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_vid ON public.frota_reg USING btree (vid);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_destid ON public.frota_reg USING btree (destid);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_motid ON public.frota_reg USING btree (motid);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_aevtid_saida ON public.frota_reg"
    " USING btree (aevtid_saida);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_condutor_saida_vtipo ON public.frota_reg"
    " USING btree (condutor_saida_vtipo);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_condutor_saida_vid ON public.frota_reg"
    " USING btree (condutor_saida_vid);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_dtsaida ON public.frota_reg USING btree (dtsaida);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_aevtid_entrada ON public.frota_reg"
    " USING btree (aevtid_entrada);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_condutor_entrada_vtipo ON public.frota_reg"
    " USING btree (condutor_entrada_vtipo);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_condutor_entrada_vid ON public.frota_reg"
    " USING btree (condutor_entrada_vid);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_dtentrada ON public.frota_reg"
    " USING btree (dtentrada);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_dtcriacao ON public.frota_reg"
    " USING btree (dtcriacao);"
    "CREATE INDEX IF NOT EXISTS frota_reg_idx_dtedicao ON public.frota_reg"
    " USING btree (dtedicao);";

// The damage found at a vehicle's return, and who released it.
constexpr const char* kAddDamageRelease =
    "ALTER TABLE frota_reg"
    " ADD COLUMN IF NOT EXISTS avaria_desc TEXT,"
    " ADD COLUMN IF NOT EXISTS avaria_liberado_por TEXT,"
    " ADD COLUMN IF NOT EXISTS avaria_liberado_em TEXT,"
    " ADD COLUMN IF NOT EXISTS avaria_liberado_dt timestamp with time zone;";

}  // namespace

// Returns what the run reports, 0 meaning success. The order of the pairs matters: the ALTER fixes
// need frota_reg and frota_reg_conf to exist, so they must stay behind the pairs that create them.
// Take an older frota_reg that has id but no avaria_desc: its creation probe passes and leaves the
// rows alone, then the avaria_desc probe fails and the ALTER adds the missing columns. That one
// column stands for all four of its group, since a single ALTER TABLE adds them together.
int checkTable_Frota(cVantorServer* server) {
  // The tables are created in public, but the probes and ALTER fixes name them without a schema.
  // The connection's search path must therefore lead to public, or a probe would miss a table that
  // exists.
  SchemaStep step(*server, "checkTable_Frota");
  // Every probe is the reader's id read. On a database without the fleet,
  // the tables made by the first pairs get their later columns from the
  // last three in the same run.
  return step.Run({
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT id FROM frota_dst LIMIT 1",
       .fix = kCreateDestinations,
       .failLine = 5157},
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT id FROM frota_motiv LIMIT 1",
       .fix = kCreateReasons,
       .failLine = 5194},
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT id FROM frota_conf LIMIT 1",
       .fix = kCreateConformityItems,
       .failLine = 5232},
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT id FROM frota_reg_conf LIMIT 1",
       .fix = kCreateConformityAnswers,
       .failLine = 5277},
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT id FROM frota_reg LIMIT 1",
       .fix = kCreateTrips,
       .failLine = 5347},
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT entrada_avaria FROM frota_reg LIMIT 1",
       .fix = "ALTER TABLE frota_reg ADD COLUMN IF NOT EXISTS entrada_avaria integer;",
       .failLine = 5367},
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT avaria_desc FROM frota_reg LIMIT 1",
       .fix = kAddDamageRelease,
       .failLine = 5393},
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT conformidade FROM frota_reg_conf LIMIT 1",
       .fix = "ALTER TABLE frota_reg_conf ADD COLUMN IF NOT EXISTS conformidade TEXT;",
       .failLine = 5415},
  });
}
