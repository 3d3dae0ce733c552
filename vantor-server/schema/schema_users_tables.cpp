// Schema step of the users table tblusuarios: the columns this build and the
// suite's clients use, the one-time conversion of the old fixed-width text
// columns to TEXT, and the table's two triggers. The keyword trigger keeps
// every row's search keyword (`chave`) and the digits of its document
// (`docfind`); the dynamic-field trigger keeps the value lists of the users'
// job titles, departments, divisions and locations in tblcampos in step with
// the users that hold them. The table itself is a base table: it is never
// created here.
#include <string>

#include "utils/data_reader.h"
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/schema/search_keyword.h"
#include "vantor-server/server/vantor_server.h"

namespace {

// The one-row probe of a column of tblusuarios and the fix that adds it.
#define VANTOR_USERS_PROBE(column) "select " column " from tblusuarios limit 1 offset 0"
#define VANTOR_USERS_PROBE_UPPER(column) "SELECT " column " FROM tblusuarios LIMIT 1 OFFSET 0"
#define VANTOR_USERS_ADD(definition) \
  "ALTER TABLE tblusuarios ADD COLUMN IF NOT EXISTS " definition ";"

// The fields a keyword is made of, in this order.
constexpr const char* kKeywordFields[] = {
    "nome",  "sobrenome", "email",      "veic_marca", "veic_placa", "veic_modelo", "veic_cor",
    "cargo", "localidade", "depto",     "divisao",    "telefone",   "doc",
};

// Widths the step gives `chave` and `docfind`. While a column is bounded, a
// longer keyword or digit string is cut to it: refusing it would refuse the
// user's own insert or update (and the synchronisation's updates of the
// row), and would stop the keyword back-fill, and with it the whole schema
// check, on one long row. A column of unbounded text (as the conversion
// below leaves it) keeps them whole.
constexpr int kKeywordMax = 500;
constexpr int kDocumentDigitsMax = 30;

// The widths of `chave` and `docfind` as the table has them now; 0 for
// unbounded text.
struct KeywordWidths {
  int keyword = kKeywordMax;
  int digits = kDocumentDigitsMax;
};

// Read from the catalogue; the step's own widths when it cannot be read
// (the request that follows then fails with the database's reason).
KeywordWidths keywordWidths(SchemaStep& step) {
  KeywordWidths widths;
  ZAVT::DataReader& reader = step.reader();
  if (reader.exec("SELECT column_name, coalesce(character_maximum_length, 0) FROM "
                  "information_schema.columns WHERE table_schema = current_schema() AND "
                  "table_name='tblusuarios' AND column_name IN ('chave', 'docfind')") < 0)
    return widths;
  while (reader.Read()) {
    if (reader.GetString(0) == "chave") {
      widths.keyword = reader.GetInt(1);
    } else {
      widths.digits = reader.GetInt(1);
    }
  }
  return widths;
}

std::string cutTo(const std::string& expression, int width) {
  return width > 0 ? "left(" + expression + ", " + std::to_string(width) + ")" : expression;
}

// The keyword of a user row ("" or "NEW." as the row prefix), cut to its
// column.
std::string keywordOf(const std::string& row, const KeywordWidths& widths) {
  return cutTo(SearchKeywordSql(kKeywordFields, row), widths.keyword);
}

// Refreshed on every run, so a database always has this build's body.
std::string keywordFunction(const KeywordWidths& widths) {
  return "CREATE OR REPLACE FUNCTION fn_tblusuarios() RETURNS TRIGGER AS $fn$"
         " BEGIN"
         " IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;"
         " IF TG_OP = 'INSERT' OR TG_OP = 'UPDATE' THEN"
         " NEW.chave := " + keywordOf("NEW.", widths) + ";"
         " NEW.docfind := " + cutTo("regexp_replace(NEW.doc, '[^0-9]', '', 'g')", widths.digits) +
         ";"
         " RETURN NEW;"
         " END IF;"
         " RETURN NULL;"
         " END;"
         " $fn$ LANGUAGE plpgsql;";
}

// Rows written before the trigger get their keyword here; rows that have
// one keep it until their next write. `docfind` is left to that write too.
std::string keywordTriggerFix(const KeywordWidths& widths) {
  return "LOCK TABLE tblusuarios IN EXCLUSIVE MODE;"
         "UPDATE tblusuarios SET chave = " + keywordOf("", widths) +
         " WHERE chave IS NULL OR chave = '';" + keywordFunction(widths) +
         "CREATE TRIGGER trigger_tblusuarios BEFORE INSERT OR UPDATE OR DELETE ON tblusuarios"
         " FOR EACH ROW EXECUTE PROCEDURE fn_tblusuarios();";
}

// The user fields that have a value list, and the list of each.
struct ListedField {
  const char* column;
  const char* list;
};
constexpr ListedField kListedFields[] = {
    {"cargo", "user_cargo"},
    {"depto", "user_depto"},
    {"divisao", "user_divisao"},
    {"localidade", "user_localidade"},
};

// The lists' `valor` column holds this many characters.
constexpr int kListValueMax = 100;

// The dynamic-field trigger. Only persons (tipo 1) feed the lists. A new
// value goes into its list unless the list has it; a null value adds
// nothing, and a value longer than the list can hold is left out of it
// rather than refusing the user's write. A value an update leaves goes out
// of its list once no user of any kind holds it. Deleted users leave their
// values in the lists.
std::string listsFunction() {
  std::string inserts, removals;
  for (const ListedField& f : kListedFields) {
    const std::string column = f.column, list = f.list;
    const std::string now = "lower(trim(NEW." + column + "))";
    const std::string before = "lower(trim(OLD." + column + "))";
    inserts += " valor_novo := " + now + ";"
               " IF valor_novo IS NOT NULL AND length(valor_novo) <= " +
               std::to_string(kListValueMax) +
               " AND NOT EXISTS (SELECT 1 FROM tblcampos WHERE chave1 = 'vantor' AND chave2 = '" +
               list + "' AND valor = valor_novo) THEN"
               " INSERT INTO tblcampos (chave1, chave2, valor) VALUES ('vantor', '" + list +
               "', valor_novo);"
               " END IF;";
    // An unchanged value is held by the updated row itself: nothing to look
    // for.
    removals += " valor_antigo := " + before + ";"
                " IF valor_antigo IS NOT NULL AND valor_antigo IS DISTINCT FROM " + now +
                " AND NOT EXISTS (SELECT 1 FROM tblusuarios WHERE lower(trim(" + column +
                ")) = valor_antigo) THEN"
                " DELETE FROM tblcampos WHERE chave1 = 'vantor' AND chave2 = '" + list +
                "' AND valor = valor_antigo;"
                " END IF;";
  }
  return "CREATE OR REPLACE FUNCTION fn_tblusuarios2() RETURNS TRIGGER AS $fn$"
         " DECLARE valor_novo text; valor_antigo text;"
         " BEGIN"
         " IF TG_OP = 'DELETE' THEN RETURN NULL; END IF;"
         " IF NEW.tipo = 1 THEN" +
         inserts + " IF TG_OP = 'UPDATE' THEN" + removals +
         " END IF;"
         " END IF;"
         " RETURN NULL;"
         " END;"
         " $fn$ LANGUAGE plpgsql;";
}

const std::string& listsTriggerFix() {
  static const std::string text =
      "LOCK TABLE tblusuarios IN EXCLUSIVE MODE;" + listsFunction() +
      "CREATE TRIGGER trigger_tblusuarios2 AFTER INSERT OR UPDATE OR DELETE ON tblusuarios"
      " FOR EACH ROW EXECUTE PROCEDURE fn_tblusuarios2();";
  return text;
}

// The suite's oldest databases kept their texts in blank-padded fixed-width
// columns; once `nome` is no longer one of them, this has run.
constexpr const char* kConvertToText =
    "ALTER TABLE tblusuarios"
    " ALTER COLUMN nome TYPE TEXT,"
    " ALTER COLUMN sobrenome TYPE TEXT,"
    " ALTER COLUMN veic_marca TYPE TEXT,"
    " ALTER COLUMN veic_cor TYPE TEXT,"
    " ALTER COLUMN veic_placa TYPE TEXT,"
    " ALTER COLUMN veic_modelo TYPE TEXT,"
    " ALTER COLUMN criado_por TYPE TEXT,"
    " ALTER COLUMN editado_por TYPE TEXT,"
    " ALTER COLUMN criado_em TYPE TEXT,"
    " ALTER COLUMN editado_em TYPE TEXT,"
    " ALTER COLUMN cargo TYPE TEXT,"
    " ALTER COLUMN localidade TYPE TEXT,"
    " ALTER COLUMN depto TYPE TEXT,"
    " ALTER COLUMN divisao TYPE TEXT,"
    " ALTER COLUMN doc TYPE TEXT,"
    " ALTER COLUMN tipo_doc TYPE TEXT,"
    " ALTER COLUMN telefone TYPE TEXT,"
    " ALTER COLUMN email TYPE TEXT,"
    " ALTER COLUMN sinc_error TYPE TEXT,"
    " ALTER COLUMN obs TYPE TEXT,"
    " ALTER COLUMN chave TYPE TEXT,"
    " ALTER COLUMN vinculo TYPE TEXT,"
    " ALTER COLUMN docfind TYPE TEXT;";

constexpr const char* kTypeCheckFailed = "ERRO CONSULTANDO TABELA tblusuarios LINHA: %d";

// The keyword trigger: created with the back-fill when missing, otherwise
// only its function is refreshed. 0, or 1 after a failed request.
int keywordTrigger(SchemaStep& step) {
  const bool present = step.db().TriggerExists("trigger_tblusuarios") > 0;
  const KeywordWidths widths = keywordWidths(step);
  const std::string fix = present ? keywordFunction(widths) : keywordTriggerFix(widths);
  return step.Run({.fix = fix.c_str(), .failLine = __LINE__});
}

// The dynamic-field trigger, created once. The lists are filled first from
// the users (and media) already stored: the trigger only sees later writes.
int listsTrigger(SchemaStep& step, cVantorServer& server) {
  if (step.db().TriggerExists("trigger_tblusuarios2") > 0) return 0;
  server.VANTOR_checkCamposDinamicos();
  return step.Run({.fix = listsTriggerFix().c_str(), .failLine = __LINE__});
}

// Converts the fixed-width text columns when `nome` is still one. 0, or 1
// after a failure (also when the type cannot be read); `converted` says
// whether the conversion ran.
int convertToText(SchemaStep& step, bool* converted) {
  *converted = false;
  ZAVT::DataReader& reader = step.reader();
  reader.exec(
      "SELECT column_name, data_type FROM information_schema.columns WHERE "
      "table_schema = current_schema() AND table_name='tblusuarios' AND column_name='nome'");
  if (!reader.Read()) {
    const int line = __LINE__;
    std::string error = std::string(kTypeCheckFailed);
    error.replace(error.find("%d"), 2, std::to_string(line));
    if (reader.HasError()) error += std::string(": ") + reader.error.c_str();
    return step.Fail(line, error, "CheckTable_tblusuarios: %s");
  }
  if (reader.GetString(1) != "character") return 0;
  const int result = step.Run({.fix = kConvertToText, .failLine = __LINE__});
  *converted = result == 0;
  return result;
}

}  // namespace

int CheckTable_tblusuarios(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_tblusuarios");
  const int failed = step.Run({
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("sinc_option"),
       .fix = VANTOR_USERS_ADD("sinc_option integer"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("sinc_error"),
       .fix = VANTOR_USERS_ADD("sinc_error varchar(255)"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("vantors_count"),
       .fix = VANTOR_USERS_ADD("vantors_count bigint"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("data_ultimo_vantor"),
       .fix = VANTOR_USERS_ADD("data_ultimo_vantor timestamp without time zone"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("data_ultima_visita"),
       .fix = VANTOR_USERS_ADD("data_ultima_visita timestamp without time zone"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("foto1data"),
       .fix = VANTOR_USERS_ADD("foto1data timestamp without time zone"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("foto2data"),
       .fix = VANTOR_USERS_ADD("foto2data timestamp without time zone"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("ultimo_vantor_id"),
       .fix = VANTOR_USERS_ADD("ultimo_vantor_id bigint"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("ultimo_visitado_id"),
       .fix = VANTOR_USERS_ADD("ultimo_visitado_id bigint"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("obs"),
       .fix = VANTOR_USERS_ADD("obs varchar(500)"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("chave"),
       .fix = VANTOR_USERS_ADD("chave character(500)"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = VANTOR_USERS_PROBE("vinculo"),
       .fix = VANTOR_USERS_ADD("vinculo character(20)"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = VANTOR_USERS_PROBE("docfind"),
       .fix = VANTOR_USERS_ADD("docfind character(30)"),
       .failLine = __LINE__,
       .closeAfterFix = true},
      // Existing rows get the default too, so no row is left null.
      {.probe = VANTOR_USERS_PROBE("tipounidade"),
       .fix = VANTOR_USERS_ADD("tipounidade integer")
           "ALTER TABLE tblusuarios ALTER COLUMN tipounidade SET DEFAULT 0;"
           "UPDATE tblusuarios SET tipounidade=0;",
       .failLine = __LINE__,
       .closeAfterFix = true},
  });
  if (failed != 0) return 1;
  if (keywordTrigger(step) != 0) return 1;
  if (listsTrigger(step, *server) != 0) return 1;
  bool converted = false;
  if (convertToText(step, &converted) != 0) return 1;
  // The keyword and the digits are no longer cut once their columns are
  // text.
  if (converted && keywordTrigger(step) != 0) return 1;
  if (step.Run({
          {.probe = VANTOR_USERS_PROBE_UPPER("data_delete"),
           .fix = "ALTER TABLE tblusuarios"
                  " ADD COLUMN IF NOT EXISTS data_delete timestamp with time zone,"
                  " ADD COLUMN IF NOT EXISTS log_operacoes TEXT,"
                  " ADD COLUMN IF NOT EXISTS checksum TEXT;",
           .failLine = __LINE__,
           .closeAfterFix = true},
          {.runner = SchemaRunner::kReader,
           .probe = VANTOR_USERS_PROBE_UPPER("log_operacoes_sys"),
           .fix = VANTOR_USERS_ADD("log_operacoes_sys TEXT"),
           .failLine = __LINE__},
          {.runner = SchemaRunner::kReader,
           .probe = VANTOR_USERS_PROBE_UPPER("bfinanceiro"),
           .fix = "ALTER TABLE tblusuarios"
                  " ADD COLUMN IF NOT EXISTS bfinanceiro INTEGER DEFAULT 0,"
                  " ADD COLUMN IF NOT EXISTS badministrativo INTEGER DEFAULT 0,"
                  " ADD COLUMN IF NOT EXISTS dstfrota INTEGER DEFAULT 0;",
           .failLine = __LINE__},
          {.runner = SchemaRunner::kReader,
           .probe = VANTOR_USERS_PROBE_UPPER("anotacao1"),
           .fix = "ALTER TABLE tblusuarios"
                  " ADD COLUMN IF NOT EXISTS anotacao1 TEXT,"
                  " ADD COLUMN IF NOT EXISTS anotacao2 TEXT,"
                  " ADD COLUMN IF NOT EXISTS anotacao3 TEXT,"
                  " ADD COLUMN IF NOT EXISTS anotacao4 TEXT,"
                  " ADD COLUMN IF NOT EXISTS anotacao5 TEXT,"
                  " ADD COLUMN IF NOT EXISTS anotacao6 TEXT,"
                  " ADD COLUMN IF NOT EXISTS anotacao7 TEXT,"
                  " ADD COLUMN IF NOT EXISTS anotacao8 TEXT;",
           .failLine = __LINE__},
      }) != 0)
    return 1;
  step.Progress(__LINE__);
  return 0;
}
