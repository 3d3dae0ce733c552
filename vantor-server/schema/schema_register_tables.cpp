// Schema steps of three registers the suite's clients and devices keep: the
// packages received at the front desk and handed over (packages), named
// counters kept per device (master_counters), and the objects detected in
// videos (video_obj_detected). The index check of the start-up maintenance
// makes the indexes of packages and video_obj_detected; the counters get
// theirs here.
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"

namespace {

// Arrival and hand-over, tracking code, carrier and deliverer, sender and
// addressee, damage on arrival and on hand-over, receiver, and who handed
// the parcel over.
constexpr const char* kCreatePackages =
    "CREATE TABLE packages ("
    " id SERIAL NOT NULL,"
    " uid int8,"
    " mpid int8,"
    " status int2,"
    " dtcriacao timestamp(6),"
    " criado_por text,"
    " criado_em text,"
    " dtedicao timestamp(6),"
    " editado_por text,"
    " editado_em text,"
    " dtentrada timestamp(6),"
    " dtsaida timestamp(6),"
    " rastreio text,"
    " transportadora text,"
    " nomeentregador text,"
    " docentregador text,"
    " obsentrada text,"
    " obssaida text,"
    " remetente text,"
    " remetente_id int8,"
    " destinatario text,"
    " avariaentrada int2,"
    " avariasaida int2,"
    " recebedor_mpid int8,"
    " recebedor_nome text,"
    " recebedor_uid int8,"
    " entregue_por text,"
    " entregue_em text);";

constexpr const char* kCreateCounters =
    "CREATE TABLE public.master_counters ("
    " devid bigint,"
    " counter text,"
    " key1 bigint,"
    " key2 bigint,"
    " key3 bigint,"
    " key4 bigint,"
    " intv bigint,"
    " textv text,"
    " dtcriacao timestamp without time zone,"
    " dtedicao timestamp without time zone);";

// The table has no id column: its "id" index is on the device.
constexpr const char* kAddCounterVersionAndIndexes =
    "ALTER TABLE master_counters ADD COLUMN IF NOT EXISTS tableversion TEXT;"
    "CREATE INDEX IF NOT EXISTS master_counters_idx_id ON master_counters USING btree (devid);"
    "CREATE INDEX IF NOT EXISTS master_counters_idx_counter ON master_counters"
    " USING btree (counter);"
    "CREATE INDEX IF NOT EXISTS master_counters_idx_key1 ON master_counters USING btree (key1);"
    "CREATE INDEX IF NOT EXISTS master_counters_idx_key2 ON master_counters USING btree (key2);"
    "CREATE INDEX IF NOT EXISTS master_counters_idx_key3 ON master_counters USING btree (key3);"
    "CREATE INDEX IF NOT EXISTS master_counters_idx_key4 ON master_counters USING btree (key4);"
    "CREATE INDEX IF NOT EXISTS master_counters_idx_dtcriacao ON master_counters"
    " USING btree (dtcriacao);";

// What a detection shows: vehicle, plate, person, face, face template,
// animal, weapon, helmet.
constexpr const char* kCreateVideoObjects =
    "CREATE TABLE video_obj_detected ("
    " id SERIAL NOT NULL,"
    " clienteid int8,"
    " dt timestamp(6),"
    " objt int8,"
    " objid int8,"
    " videoid int8,"
    " mveicid int8,"
    " mpid int8,"
    " vid int8,"
    " guest_pid int8,"
    " plate text,"
    " server_devid int8,"
    " server_gid text,"
    " json text,"
    " filename text,"
    " objdata text,"
    " has_veic int2,"
    " has_plate int2,"
    " has_person int2,"
    " has_face int2,"
    " has_face_template int2,"
    " has_animal int2,"
    " has_weapon int2,"
    " has_helmet int2);";

}  // namespace

// A failure of the packages and video object steps is only logged: no
// failure record, no pause.
int cVantorServer::CheckTable_Encomenda() {
  SchemaStep step(*this, "CheckTable_Encomenda");
  return step.Run({.runner = SchemaRunner::kReader,
                   .probe = "SELECT id FROM packages LIMIT 1;",
                   .fix = kCreatePackages,
                   .failLine = __LINE__,
                   .failLog = "Erro: CheckTable_Encomenda: %s",
                   .failure = SchemaFailure::kLogOnly});
}

int master_pgbd_check_table_counters(cVantorServer* server) {
  SchemaStep step(*server, "master_pgbd_check_table_counters");
  if (step.Run({.probe = "SELECT devid FROM master_counters LIMIT 1;",
                .fix = kCreateCounters,
                .failLine = __LINE__,
                .failure = SchemaFailure::kRecordAndLongPause}) != 0)
    return 1;
  // A table that has the version column is not looked at further.
  return step.Run({.runner = SchemaRunner::kReader,
                   .probe = "SELECT tableversion FROM master_counters LIMIT 1;",
                   .fix = kAddCounterVersionAndIndexes,
                   .failLine = __LINE__,
                   .failure = SchemaFailure::kRecordAndLongPause});
}

int cVantorServer::CheckTable_VideoObj() {
  SchemaStep step(*this, "CheckTable_VideoObj");
  return step.Run({.runner = SchemaRunner::kReader,
                   .probe = "SELECT id FROM video_obj_detected LIMIT 1;",
                   .fix = kCreateVideoObjects,
                   .failLine = __LINE__,
                   .failLog = "Erro: CheckTable_VideoObj: %s",
                   .failure = SchemaFailure::kLogOnly});
}
