// table_create_sequence: the id sequence of a repaired table made anew.
#include <string>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/console/table_repair.h"
#include "zavt/tcp_print.h"

namespace {

constexpr const char* kSequence = "table_create_sequence";
// Handed to exec3 with each of the two statement strings below.
constexpr int kSequenceTries = 3;

}  // namespace

// Finds the start value, makes the sequence, then ties it to the id column. It opens its own
// connection, so a swap made by the caller must be committed first, or the largest id would be
// read from the old table.
int table_create_sequence(int channel, const char* table) {
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kSequence);
  TableRepairNames n;
  vantor::db::PgResult largest;
  // Above the largest id, not the row count: ids with gaps (1, 5, 100) would
  // otherwise be handed out again.
  if (!TBL_RepairNames(db, table, &n) ||
      db.exec2(("SELECT COALESCE(max(id), 0) + 1 FROM " + n.table).c_str(), largest.slot()) < 1) {
    u_tcp_fprintf(channel, "\r\nERRO AO CONTAR OS REGISTROS, NAO E POSSIVEL CONTINUAR");
    return 1;
  }
  std::string start;
  db.GetValue(largest.get(), 0, 0, &start);
  // A largest id of 100 gives START 101, and an empty table gives 1 through the COALESCE. CASCADE
  // is needed because the default of the id column depends on the old sequence; that default goes
  // with it.
  const std::string create = "DROP SEQUENCE IF EXISTS " + n.sequence +
                             " CASCADE; CREATE SEQUENCE " +
                             n.sequence +
                             " INCREMENT 1 MINVALUE 1 MAXVALUE 9223372036854775807 START " + start +
                             " CACHE 1;";
  if (db.exec3(create.c_str(), nullptr, kSequenceTries) < 0) {
    u_tcp_fprintf(channel,
                  "\r\nERRO AO CRIAR SEQUENCIA NAO E POSSIVEL CONTINUAR\r\n\tCONTATO O SUPORTE "
                  "TECNICO");
    return 1;
  }
  // Restores the default that CASCADE removed. OWNED BY makes the sequence go when the table or
  // its id column is dropped.
  const std::string attach = "ALTER TABLE " + n.table + " ALTER COLUMN id SET DEFAULT nextval(" +
                             n.sequenceLiteral + "::regclass); ALTER SEQUENCE " + n.sequence +
                             " OWNED BY " + n.table + ".id;";
  if (db.exec3(attach.c_str(), nullptr, kSequenceTries) < 0) {
    u_tcp_fprintf(channel,
                  "\r\nERRO AO ALTERAR SEQUENCIA NA TABELA NAO E POSSIVEL CONTINUAR\r\n\tCONTATO O "
                  "SUPORTE TECNICO");
    return 1;
  }
  return 0;
}
