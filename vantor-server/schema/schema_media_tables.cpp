// Schema step of the media table tblmidias: its later columns and indexes,
// the change of its text columns to TEXT, the trigger that keeps each row's
// search keyword, and the tables beside it: the persons and vehicles that
// group the media rows (tblpessoas, tblveiculos), the badge flag of
// tblcrachas, the customer tables qumel and lumera, and the server's table
// of the hub user ids cards' writes in flight name
// (tblmidias_user_ids_ct_in_flight).
//
// tblmidias and tblcrachas exist before the server runs; the step adds to
// them, but for the column of writes in flight an earlier build kept in
// tblmidias, which it drops once its lists have moved to the table. It
// writes that table too: it makes it, moves those lists into it, and holds
// there the owner's hub id of a card whose write an earlier build may have
// sent unanswered. The checks run in a fixed order (the keyword trigger
// after the conversion of its columns to TEXT) and every one of them but
// the last two probes first, so an up-to-date database sees nothing but the
// probes, one trigger lookup and the last two, which give cards on the hub
// the hub user ids an earlier build left them without.
#include <string>

#include "platform/debug_printer.h"
#include "utils/sinc_codes.h"
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/schema/search_keyword.h"

namespace {

constexpr const char* kStepName = "CheckTable_tblmidias";

// The keyword of a media row is made of these columns, in this order.
constexpr const char* kKeywordColumns[] = {
    "descricao", "tipo_desc",    "digitado", "veic_marca", "veic_placa",
    "veic_modelo", "veic_cor",   "descricao_pc", "animal", "nome",
    "doc",       "email",        "telefone", "obs",
};

// The keyword of a media row ("" or "NEW." as the row prefix).
std::string keywordOf(const std::string& row) { return SearchKeywordSql(kKeywordColumns, row); }

// One request, under the table's exclusive lock: other writers wait until
// the rows without a keyword are filled and the trigger is in place, so no
// row is written in between without its keyword. Plain reads go on.
std::string keywordTriggerFix() {
  return "LOCK TABLE tblmidias IN EXCLUSIVE MODE;"
         "UPDATE tblmidias SET chave=" + keywordOf("") + " WHERE chave IS NULL OR chave='';"
         "CREATE OR REPLACE FUNCTION fn_tblmidias() RETURNS trigger AS $fn$\n"
         "BEGIN\n"
         "  IF TG_OP = 'DELETE' THEN\n"
         "    RETURN OLD;\n"
         "  END IF;\n"
         "  NEW.chave := " + keywordOf("NEW.") + ";\n"
         "  RETURN NEW;\n"
         "END;\n"
         "$fn$ LANGUAGE plpgsql;"
         "CREATE TRIGGER trigger_tblmidias BEFORE INSERT OR UPDATE OR DELETE ON tblmidias"
         " FOR EACH ROW EXECUTE PROCEDURE fn_tblmidias();";
}

// The descriptive columns of the media rows become TEXT, so a client can
// keep texts of any length; a fixed-length column loses the blanks that
// filled it. Eighteen of them are base columns; the other eight were added
// by the earlier checks of this step.
constexpr const char* kTextColumnsFix =
    "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS tipo_doc TEXT;"
    "ALTER TABLE tblmidias"
    " ALTER COLUMN criado_por TYPE TEXT,"
    " ALTER COLUMN editado_por TYPE TEXT,"
    " ALTER COLUMN criado_em TYPE TEXT,"
    " ALTER COLUMN editado_em TYPE TEXT,"
    " ALTER COLUMN tipo_desc TYPE TEXT,"
    " ALTER COLUMN nomecontroladora TYPE TEXT,"
    " ALTER COLUMN grupos TYPE TEXT,"
    " ALTER COLUMN template TYPE TEXT,"
    " ALTER COLUMN digitado TYPE TEXT,"
    " ALTER COLUMN descricao_pc TYPE TEXT,"
    " ALTER COLUMN veic_marca TYPE TEXT,"
    " ALTER COLUMN veic_cor TYPE TEXT,"
    " ALTER COLUMN veic_modelo TYPE TEXT,"
    " ALTER COLUMN veic_placa TYPE TEXT,"
    " ALTER COLUMN animal TYPE TEXT,"
    " ALTER COLUMN nome TYPE TEXT,"
    " ALTER COLUMN obs TYPE TEXT,"
    " ALTER COLUMN template1 TYPE TEXT,"
    " ALTER COLUMN template2 TYPE TEXT,"
    " ALTER COLUMN template3 TYPE TEXT,"
    " ALTER COLUMN motivobloqueio TYPE TEXT,"
    " ALTER COLUMN sinc_error TYPE TEXT,"
    " ALTER COLUMN chave TYPE TEXT,"
    " ALTER COLUMN doc TYPE TEXT,"
    " ALTER COLUMN vinculo TYPE TEXT,"
    " ALTER COLUMN descricao TYPE TEXT;";

constexpr const char* kTemplateColumnsFix =
    "ALTER TABLE tblmidias"
    " ADD COLUMN IF NOT EXISTS template4 TEXT,"
    " ADD COLUMN IF NOT EXISTS template4error TEXT,"
    " ADD COLUMN IF NOT EXISTS template5 TEXT,"
    " ADD COLUMN IF NOT EXISTS template5error TEXT,"
    " ADD COLUMN IF NOT EXISTS template6 TEXT,"
    " ADD COLUMN IF NOT EXISTS template6error TEXT,"
    " ADD COLUMN IF NOT EXISTS template7 TEXT,"
    " ADD COLUMN IF NOT EXISTS template7error TEXT,"
    " ADD COLUMN IF NOT EXISTS template8 TEXT,"
    " ADD COLUMN IF NOT EXISTS template8error TEXT,"
    " ADD COLUMN IF NOT EXISTS fingerprint_sensor_type INT;";

// Persons who hold media; tblmidias.mpid points here. The media migration
// fills it, the duplicate-id check watches its ids (no unique constraint).
constexpr const char* kPersonsTableFix =
    "CREATE TABLE tblpessoas ("
    " id serial NOT NULL,"
    " uid BIGINT NOT NULL,"
    " nome TEXT,"
    " dtcriacao timestamp without time zone,"
    " dtedicao timestamp without time zone) WITH (OIDS=FALSE);"
    "ALTER TABLE tblpessoas OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS tblpessoas_idx_uid ON tblpessoas USING btree (uid);"
    "CREATE INDEX IF NOT EXISTS tblpessoas_idx_nome ON tblpessoas USING btree (nome);"
    "CREATE INDEX IF NOT EXISTS tblpessoas_idx_dtcriacao ON tblpessoas USING btree (dtcriacao);"
    "CREATE INDEX IF NOT EXISTS tblpessoas_idx_dtedicao ON tblpessoas USING btree (dtedicao);";

// Vehicles; tblmidias.mveicid points here.
constexpr const char* kVehiclesTableFix =
    "CREATE TABLE tblveiculos ("
    " id serial NOT NULL,"
    " uid BIGINT NOT NULL,"
    " placa TEXT,"
    " marca TEXT,"
    " modelo TEXT,"
    " cor TEXT,"
    " dtcriacao timestamp without time zone,"
    " dtedicao timestamp without time zone,"
    " tipocadastro integer) WITH (OIDS=FALSE);"
    "ALTER TABLE tblveiculos OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS tblveiculos_idx_uid ON tblveiculos USING btree (uid);"
    "CREATE INDEX IF NOT EXISTS tblveiculos_idx_placa ON tblveiculos USING btree (placa);"
    "CREATE INDEX IF NOT EXISTS tblveiculos_idx_marca ON tblveiculos USING btree (marca);"
    "CREATE INDEX IF NOT EXISTS tblveiculos_idx_modelo ON tblveiculos USING btree (modelo);"
    "CREATE INDEX IF NOT EXISTS tblveiculos_idx_tipocadastro ON tblveiculos USING btree "
    "(tipocadastro);"
    "CREATE INDEX IF NOT EXISTS tblveiculos_idx_dtcriacao ON tblveiculos USING btree "
    "(dtcriacao);"
    "CREATE INDEX IF NOT EXISTS tblveiculos_idx_dtedicao ON tblveiculos USING btree (dtedicao);";

// A customer table whose ids start at 20000.
constexpr const char* kQumelTableFix =
    "CREATE TABLE qumel ("
    " id serial NOT NULL,"
    " obs TEXT,"
    " dtcriacao timestamp without time zone) WITH (OIDS=FALSE);"
    "ALTER TABLE qumel OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS qumel_idx_dtcriacao ON qumel USING btree (dtcriacao);"
    "ALTER SEQUENCE qumel_id_seq RESTART WITH 20000;";

constexpr const char* kLumeraTableFix =
    "CREATE TABLE lumera ("
    " id serial NOT NULL,"
    " obs TEXT,"
    " dtcriacao timestamp without time zone) WITH (OIDS=FALSE);"
    "ALTER TABLE lumera OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS lumera_idx_dtcriacao ON lumera USING btree (dtcriacao);";

constexpr const char* kLumeraColumnsFix =
    "ALTER TABLE lumera"
    " ADD COLUMN IF NOT EXISTS fotoid BIGINT DEFAULT 0,"
    " ADD COLUMN IF NOT EXISTS uid BIGINT DEFAULT 0,"
    " ADD COLUMN IF NOT EXISTS mid BIGINT DEFAULT 0,"
    " ADD COLUMN IF NOT EXISTS pid BIGINT DEFAULT 0,"
    " ADD COLUMN IF NOT EXISTS template1 TEXT,"
    " ADD COLUMN IF NOT EXISTS template1ret INT DEFAULT 3,"
    " ADD COLUMN IF NOT EXISTS template1nerrcode INT DEFAULT -1,"
    " ADD COLUMN IF NOT EXISTS template1desc TEXT,"
    " ADD COLUMN IF NOT EXISTS template1dtcriacao timestamp;"
    "CREATE INDEX IF NOT EXISTS lumera_idx_fotoid ON lumera USING btree (fotoid);"
    "CREATE INDEX IF NOT EXISTS lumera_idx_uid ON lumera USING btree (uid);"
    "CREATE INDEX IF NOT EXISTS lumera_idx_mid ON lumera USING btree (mid);"
    "CREATE INDEX IF NOT EXISTS lumera_idx_pid ON lumera USING btree (pid);"
    "CREATE INDEX IF NOT EXISTS lumera_idx_template1ret ON lumera USING btree (template1ret);"
    "CREATE INDEX IF NOT EXISTS lumera_idx_template1nerrcode ON lumera USING btree "
    "(template1nerrcode);"
    "CREATE INDEX IF NOT EXISTS lumera_idx_template1dtcriacao ON lumera USING btree "
    "(template1dtcriacao);";

constexpr const char* kFaceColumnsFix =
    "ALTER TABLE tblmidias"
    " ADD COLUMN IF NOT EXISTS tf1 TEXT,"
    " ADD COLUMN IF NOT EXISTS tf1ret INT,"
    " ADD COLUMN IF NOT EXISTS tf1nerrcode INT,"
    " ADD COLUMN IF NOT EXISTS tf1dtcriacao timestamp;"
    "CREATE INDEX IF NOT EXISTS tblmidias_idx_tf1ret ON tblmidias USING btree (tf1ret);"
    "CREATE INDEX IF NOT EXISTS tblmidias_idx_tf1nerrcode ON tblmidias USING btree "
    "(tf1nerrcode);"
    "CREATE INDEX IF NOT EXISTS tblmidias_idx_tf1dtcriacao ON tblmidias USING btree "
    "(tf1dtcriacao);";

// The existing rows get version 0; the media migration marks with 6 the rows
// it consolidated.
constexpr const char* kVersionColumnsFix =
    "ALTER TABLE tblmidias"
    " ADD COLUMN IF NOT EXISTS obsp TEXT,"
    " ADD COLUMN IF NOT EXISTS versao INT DEFAULT 0;"
    "CREATE INDEX IF NOT EXISTS tblmidias_idx_versao ON tblmidias USING btree (versao);";

// Every row starts without a vehicle and with its plate still to be
// normalised by the media migration, also where a column was there already.
constexpr const char* kVehicleLinkFix =
    "ALTER TABLE tblmidias"
    " ADD COLUMN IF NOT EXISTS mveicid BIGINT,"
    " ALTER COLUMN mveicid SET DEFAULT 0,"
    " ADD COLUMN IF NOT EXISTS veicplatefmtok INT,"
    " ALTER COLUMN veicplatefmtok SET DEFAULT 0;"
    "UPDATE tblmidias SET mveicid=0, veicplatefmtok=0;";

constexpr const char* kFleetFlagFix =
    "ALTER TABLE tblmidias"
    " ADD COLUMN IF NOT EXISTS veic_frota INT,"
    " ALTER COLUMN veic_frota SET DEFAULT 0;"
    "CREATE INDEX IF NOT EXISTS tblmidias_idx_veic_frota ON tblmidias USING btree (veic_frota);"
    "UPDATE tblmidias SET veic_frota=0;";

// Every badge's code description is generated again by the visitor check,
// which picks the badges whose flag is 0.
constexpr const char* kBadgeFlagFix =
    "ALTER TABLE tblcrachas ADD COLUMN IF NOT EXISTS codedescgerado INT;"
    "UPDATE tblcrachas SET codedescgerado=0;";

constexpr const char* kNoteColumnsFix =
    "ALTER TABLE tblmidias"
    " ADD COLUMN IF NOT EXISTS anotacao1 TEXT,"
    " ADD COLUMN IF NOT EXISTS anotacao2 TEXT,"
    " ADD COLUMN IF NOT EXISTS anotacao3 TEXT,"
    " ADD COLUMN IF NOT EXISTS anotacao4 TEXT,"
    " ADD COLUMN IF NOT EXISTS anotacao5 TEXT,"
    " ADD COLUMN IF NOT EXISTS anotacao6 TEXT,"
    " ADD COLUMN IF NOT EXISTS anotacao7 TEXT,"
    " ADD COLUMN IF NOT EXISTS anotacao8 TEXT;";

constexpr const char* kValidityColumnsFix =
    "ALTER TABLE tblmidias"
    " ADD COLUMN IF NOT EXISTS frota_ignorar_avaria INT DEFAULT 1,"
    " ADD COLUMN IF NOT EXISTS validade_academia timestamp with time zone,"
    " ADD COLUMN IF NOT EXISTS validade_piscina timestamp with time zone;";

// The hub user ids that cards' writes in flight name, a row per card and id
// with the number of writes under it still unanswered (sync/sinc_hub_ids.h,
// kSincHubUsersInFlightTable): a table apart from the card rows, which
// other programs copy.
constexpr const char* kInFlightTableFix =
    "CREATE TABLE tblmidias_user_ids_ct_in_flight ("
    " midia_id integer NOT NULL,"
    " user_id_ct integer NOT NULL,"
    " unanswered integer NOT NULL DEFAULT 0,"
    " PRIMARY KEY (midia_id, user_id_ct));"
    "ALTER TABLE tblmidias_user_ids_ct_in_flight OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS tblmidias_user_ids_ct_in_flight_idx_user_id_ct"
    " ON tblmidias_user_ids_ct_in_flight USING btree (user_id_ct);";

// An earlier build kept those ids in a column of the card row, as a text of
// ids separated by commas (NULL or '' for none): they move to the table, and
// the column goes, with the index built on it. That build counted no
// answers: its writes count as answered, so the card's next answered write
// settles them, as that build's rule had it.
constexpr const char* kInFlightColumnMove =
    "INSERT INTO tblmidias_user_ids_ct_in_flight (midia_id, user_id_ct)"
    " SELECT DISTINCT m.id, named.id FROM tblmidias m,"
    " unnest(string_to_array(m.user_ids_ct_in_flight,',')::integer[]) AS named(id)"
    " WHERE COALESCE(m.user_ids_ct_in_flight,'')<>'' AND named.id>0"
    " ON CONFLICT DO NOTHING;"
    "ALTER TABLE tblmidias DROP COLUMN IF EXISTS user_ids_ct_in_flight;";

// A card on the hub remembers the hub user id it is filed under
// (user_id_ct, sync/sinc_hub_ids.h); builds that set it only once the hub
// answered a write, or not at all, left cards on the hub that remember
// none. Such a card remembers its owner's hub id. Run on every run: a
// database already filled has no such card.
constexpr const char* kHubUserMemoryFix =
    "UPDATE tblmidias SET user_id_ct=owner.id_controladora FROM tblusuarios owner"
    " WHERE owner.id=tblmidias.user_id AND owner.id_controladora>0"
    " AND tblmidias.id_controladora>0 AND COALESCE(tblmidias.user_id_ct,0)<=0;";

// A card on the hub whose row still waits to be written under an owner it
// is not filed under: an earlier build may have sent that write, unanswered
// yet, and kept no memory of it. The card holds its owner's hub id as one a
// write in flight names, until an answered write of it settles it (counted
// as answered, as above). Run on every run, after the fix above.
constexpr const char* kEarlierWritesInFlightFix =
    "INSERT INTO tblmidias_user_ids_ct_in_flight (midia_id, user_id_ct)"
    " SELECT tblmidias.id, owner.id_controladora FROM tblmidias JOIN tblusuarios owner"
    " ON owner.id=tblmidias.user_id WHERE owner.id_controladora>0"
    " AND tblmidias.id_controladora>0"
    " AND (tblmidias.sinc IS NULL OR tblmidias.sinc IN " SINC_TO_WRITE_CODES ")"
    " AND COALESCE(tblmidias.user_id_ct,0)<>owner.id_controladora"
    " ON CONFLICT DO NOTHING;";

}  // namespace

int CheckTable_tblmidias(cVantorServer* server) {
  DEBUG_PRINT_HEADER();
  static const std::string keywordFix = keywordTriggerFix();
  SchemaStep step(*server, kStepName);
  // Each fix on the step's cBD closes its connection afterwards, so the next
  // check starts on a fresh one; the reader's connection stays open.
  return step.Run({
      {.progressLine = __LINE__,
       .probe = "select sinc_option from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS sinc_option integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select fingerprint from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS fingerprint integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      // The encoded card numbers: the synchronisation keeps 32-bit patterns
      // in these integers.
      {.progressLine = __LINE__,
       .probe = "select ns32_0c from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias"
              " ADD COLUMN IF NOT EXISTS ns32_0c integer,"
              " ADD COLUMN IF NOT EXISTS ns32_1c integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select ns26c from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS ns26c integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select vantors_count from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS vantors_count bigint;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select data_ultimo_vantor from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS data_ultimo_vantor"
              " timestamp without time zone;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select lic_code from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS lic_code integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select ultimo_vantor_id from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS ultimo_vantor_id bigint;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select foto1data from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS foto1data"
              " timestamp without time zone;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select foto2data from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS foto2data"
              " timestamp without time zone;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select template1 from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS template1 character(2048);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select template2 from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS template2 character(2048);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select template3 from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS template3 character(2048);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select template1foto from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS template1foto bigint;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select motivobloqueio from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS motivobloqueio varchar(255);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select template2foto from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS template2foto bigint;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select template3foto from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS template3foto bigint;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select chave from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS chave character(500);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select doc from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS doc character(50);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select sinc_error from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS sinc_error varchar(255);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "select vinculo from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS vinculo character(20);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      // The last progress record: the checks below run without one, so the
      // "task" channel shows this one until the step ends or fails.
      {.progressLine = __LINE__,
       .probe = "select mid from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS mid BIGINT;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select tipodet from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS tipodet integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select template4 from tblmidias limit 1 offset 0",
       .fix = kTemplateColumnsFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select tipo_doc from tblmidias limit 1 offset 0",
       .fix = kTextColumnsFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      // The keyword trigger, once its columns are TEXT; the next check goes
      // on on the same connection.
      {.trigger = "trigger_tblmidias", .fix = keywordFix.c_str(), .failLine = __LINE__},
      {.probe = "select vid from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias"
              " ADD COLUMN IF NOT EXISTS vid BIGINT,"
              " ADD COLUMN IF NOT EXISTS barcode TEXT;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select data_delete from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias"
              " ADD COLUMN IF NOT EXISTS data_delete timestamp with time zone,"
              " ADD COLUMN IF NOT EXISTS log_operacoes TEXT,"
              " ADD COLUMN IF NOT EXISTS checksum TEXT;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select mpid from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS mpid BIGINT;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select id from tblpessoas limit 1 offset 0",
       .fix = kPersonsTableFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select id from qumel limit 1 offset 0",
       .fix = kQumelTableFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select id from lumera limit 1 offset 0",
       .fix = kLumeraTableFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select uid from lumera limit 1 offset 0",
       .fix = kLumeraColumnsFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select tf1 from tblmidias limit 1 offset 0",
       .fix = kFaceColumnsFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select versao from tblmidias limit 1 offset 0",
       .fix = kVersionColumnsFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.runner = SchemaRunner::kReader,
       .probe = "select log_operacoes_sys from tblmidias limit 1 offset 0",
       .fix = "ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS log_operacoes_sys TEXT;",
       .failLine = __LINE__},
      {.probe = "select id from tblveiculos limit 1 offset 0",
       .fix = kVehiclesTableFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select mveicid from tblmidias limit 1 offset 0",
       .fix = kVehicleLinkFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "select veic_frota from tblmidias limit 1 offset 0",
       .fix = kFleetFlagFix,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.runner = SchemaRunner::kReader,
       .probe = "select codedescgerado from tblcrachas limit 1 offset 0",
       .fix = kBadgeFlagFix,
       .failLine = __LINE__},
      {.runner = SchemaRunner::kReader,
       .probe = "select anotacao1 from tblmidias limit 1 offset 0",
       .fix = kNoteColumnsFix,
       .failLine = __LINE__},
      {.runner = SchemaRunner::kReader,
       .probe = "select frota_ignorar_avaria from tblmidias limit 1 offset 0",
       .fix = kValidityColumnsFix,
       .failLine = __LINE__},
      {.runner = SchemaRunner::kReader,
       .probe = "select midia_id from tblmidias_user_ids_ct_in_flight limit 1 offset 0",
       .fix = kInFlightTableFix,
       .failLine = __LINE__},
      {.runner = SchemaRunner::kReader,
       .probe = "select user_ids_ct_in_flight from tblmidias limit 1 offset 0",
       .inverted = true,
       .fix = kInFlightColumnMove,
       .failLine = __LINE__},
      {.runner = SchemaRunner::kReader, .fix = kHubUserMemoryFix, .failLine = __LINE__},
      {.runner = SchemaRunner::kReader, .fix = kEarlierWritesInFlightFix, .failLine = __LINE__},
  });
}
