// Schema steps of the names of the credential kinds and of the visitor bar
// codes: the lookup tables tblac_midia_tipo (the values of tblmidias.tipo)
// and tblac_midia_tipo_cadastro (of tblmidias.tipocadastro), each filled with
// its built-in rows when it is made, and the sequence that numbers visitor
// bar codes.
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"

namespace {

// Some built-in names hold U+FFFD in place of an accented letter; the
// database layer sends that character as '?' on every database, so the rows
// read the same whatever the database's encoding.
constexpr const char* kMediaTypeRows =
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES"
    " (0, 'CONTROLE REMOTO CLON\uFFFDVEL 1');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES"
    " (1, 'CONTROLE ANTI CLONAGEM');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES"
    " (2, 'CONTROLE REMOTO CLON\uFFFDVEL 2');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES"
    " (3, 'CONTROLE REMOTO CLON\uFFFDVEL 3');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES (4, 'RFID W26 BITS');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES (5, 'BIOMETRIA DIGITAL');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES (6, 'ENTRADAS DIGITAIS');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES (7, 'RFID W34 BITS');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES (8, 'SENHA');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES"
    " (11, 'C\uFFFDDIGO DE BARRAS');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES"
    " (12, 'BIOMETRIA DIGITAL TIPO 2');"
    "INSERT INTO tblac_midia_tipo (mdtp_id, mdtp_descricao) VALUES (255, 'APENAS CADASTRO');";

constexpr const char* kRegistrationTypeRows =
    "INSERT INTO tblac_midia_tipo_cadastro (mdtpc_id, mdtpc_descricao) VALUES"
    " (0, 'N\uFFFDO INFORMADO');"
    "INSERT INTO tblac_midia_tipo_cadastro (mdtpc_id, mdtpc_descricao) VALUES (1, 'PESSOA');"
    "INSERT INTO tblac_midia_tipo_cadastro (mdtpc_id, mdtpc_descricao) VALUES"
    " (2, 'AUTOM\uFFFDVEL');"
    "INSERT INTO tblac_midia_tipo_cadastro (mdtpc_id, mdtpc_descricao) VALUES"
    " (3, 'MOTOCICLETA');"
    "INSERT INTO tblac_midia_tipo_cadastro (mdtpc_id, mdtpc_descricao) VALUES (4, 'ANIMAL');";

// One lookup table: made and filled when its probe fails. The rows go in as
// a request of their own, so a table whose rows failed stays, empty, and is
// not filled again by this step.
struct LookupTable {
  int progressLine;
  const char* probe;
  const char* create;
  int createFailLine;
  const char* rows;
  int rowsFailLine;
};

int checkLookupTable(SchemaStep& step, const LookupTable& table) {
  step.Progress(table.progressLine);
  if (step.ProbePasses({.probe = table.probe})) return 0;
  return step.Run({
      {.fix = table.create, .failLine = table.createFailLine},
      {.fix = table.rows, .failLine = table.rowsFailLine, .closeAfterFix = true},
  });
}

}  // namespace

int CheckTables_tipos(cVantorServer* server) {
  SchemaStep step(*server, "CheckTables_tipos");
  if (checkLookupTable(
          step, {.progressLine = __LINE__,
                 .probe = "select mdtp_id from tblac_midia_tipo limit 1 offset 0",
                 .create = "CREATE TABLE tblac_midia_tipo ("
                           " mdtp_id bigint DEFAULT 0,"
                           " mdtp_descricao varchar(255));",
                 .createFailLine = __LINE__,
                 .rows = kMediaTypeRows,
                 .rowsFailLine = __LINE__}) != 0)
    return 1;
  return checkLookupTable(
      step, {.progressLine = __LINE__,
             .probe = "select mdtpc_id from tblac_midia_tipo_cadastro limit 1 offset 0",
             .create = "CREATE TABLE tblac_midia_tipo_cadastro ("
                       " mdtpc_id bigint DEFAULT 0,"
                       " mdtpc_descricao varchar(255));",
             .createFailLine = __LINE__,
             .rows = kRegistrationTypeRows,
             .rowsFailLine = __LINE__});
}

int CheckTable_barcode(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_barcode");
  // Selecting from a sequence reads its one row of state; any relation of
  // that name passes the probe. The maximum is 2^17 and the numbers start
  // again at 1 after it.
  return step.Run({.progressLine = __LINE__,
                   .probe = "select * from vantor_seq_vis_codbar limit 1 offset 0",
                   .fix = "CREATE SEQUENCE vantor_seq_vis_codbar"
                          " INCREMENT 1 MINVALUE 1 MAXVALUE 131072 START 1 CYCLE;",
                   .failLine = __LINE__,
                   .closeAfterFix = true});
}
