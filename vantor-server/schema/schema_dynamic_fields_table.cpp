// Schema step of the dynamic-field table tblcampos: the lists of values seen
// in free-text fields (job titles, departments, divisions and locations of
// users, vehicle makes), which the suite's clients offer as choices. Its
// trigger keeps the two keys of every row trimmed and lower-cased and keeps
// two change stamps, which tell the clients when the user lists (and the
// "liberado_por" list) last changed.
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE tblcampos ("
    " id serial NOT NULL,"
    " chave1 character(100),"
    " chave2 character(100),"
    " valor character(100));"
    "CREATE INDEX IF NOT EXISTS tblcampos_idx_chave1 ON tblcampos USING btree (chave1);"
    "CREATE INDEX IF NOT EXISTS tblcampos_idx_chave2 ON tblcampos USING btree (chave2);"
    "CREATE UNIQUE INDEX IF NOT EXISTS tblcampos_idx_id ON tblcampos USING btree (id);";

// The suffix is the date of the trigger's current form: a database with an
// older form (or none) is brought to this one once.
constexpr const char* kTrigger = "trigger_tblcampos_20171105";

constexpr const char* kDropOlderForms =
    "DROP TRIGGER IF EXISTS trigger_tblcampos_20171105 ON tblcampos;"
    "DROP TRIGGER IF EXISTS trigger_tblcampos ON tblcampos;"
    "DROP FUNCTION IF EXISTS fn_tblcampos();";

// The stamps are renewed on the keys as written, before they are
// normalised: a row written under "Vantor" renews nothing. The stamp rows
// pass through the same trigger, but their keys match no renewal test.
#define VANTOR_CAMPOS_RENEW_STAMPS(row)                                                     \
  "IF " row ".chave1 = 'vantor' AND " row ".chave2 IN ('user_cargo', 'user_depto',"         \
  " 'user_divisao', 'user_localidade') THEN"                                                \
  " DELETE FROM tblcampos WHERE chave1 = 'vantor'"                                          \
  " AND chave2 = 'tblusuarios_campo_dinamico_alterado_em';"                                 \
  " INSERT INTO tblcampos (chave1, chave2, valor)"                                          \
  " VALUES ('vantor', 'tblusuarios_campo_dinamico_alterado_em', NOW());"                    \
  " ELSIF " row ".chave1 = 'vantor' AND " row ".chave2 = 'liberado_por' THEN"               \
  " DELETE FROM tblcampos WHERE chave1 = 'vantor'"                                          \
  " AND chave2 = 'tblusuarios_campo_dinamico_liberado_por_alterado_em';"                    \
  " INSERT INTO tblcampos (chave1, chave2, valor)"                                          \
  " VALUES ('vantor', 'tblusuarios_campo_dinamico_liberado_por_alterado_em', NOW());"       \
  " END IF;"

// One request, one transaction: the lock keeps other writers out between
// the normalisation of the stored keys and the trigger that normalises every
// later row. A null key passes the length tests (they are not true for it).
constexpr const char* kCreateTrigger =
    "LOCK TABLE tblcampos IN EXCLUSIVE MODE;"
    "UPDATE tblcampos SET chave1 = lower(trim(chave1)), chave2 = lower(trim(chave2));"
    "DELETE FROM tblcampos WHERE chave1 = 'vantor'"
    " AND chave2 = 'tblusuarios_campo_dinamico_alterado_em';"
    "INSERT INTO tblcampos (chave1, chave2, valor)"
    " VALUES ('vantor', 'tblusuarios_campo_dinamico_alterado_em', NOW());"
    "DELETE FROM tblcampos WHERE chave1 = 'vantor'"
    " AND chave2 = 'tblusuarios_campo_dinamico_liberado_por_alterado_em';"
    "INSERT INTO tblcampos (chave1, chave2, valor)"
    " VALUES ('vantor', 'tblusuarios_campo_dinamico_liberado_por_alterado_em', NOW());"
    "CREATE OR REPLACE FUNCTION fn_tblcampos() RETURNS TRIGGER AS $fn$"
    " BEGIN"
    " IF TG_OP = 'INSERT' OR TG_OP = 'UPDATE' THEN " VANTOR_CAMPOS_RENEW_STAMPS("NEW") " END IF;"
    " IF TG_OP = 'DELETE' THEN " VANTOR_CAMPOS_RENEW_STAMPS("OLD") " RETURN OLD;"
    " ELSIF TG_OP = 'INSERT' OR TG_OP = 'UPDATE' THEN"
    " IF length(trim(NEW.chave1)) < 1 THEN"
    " RAISE EXCEPTION 'chave1: nao pode ter menos de 1 caracter';"
    " END IF;"
    " IF length(trim(NEW.chave2)) < 1 THEN"
    " RAISE EXCEPTION 'chave2: nao pode ter menos de 1 caracter';"
    " END IF;"
    " NEW.chave1 := lower(trim(NEW.chave1));"
    " NEW.chave2 := lower(trim(NEW.chave2));"
    " RETURN NEW;"
    " END IF;"
    " RETURN NULL;"
    " END;"
    " $fn$ LANGUAGE plpgsql;"
    "CREATE TRIGGER trigger_tblcampos_20171105 BEFORE INSERT OR UPDATE OR DELETE ON tblcampos"
    " FOR EACH ROW EXECUTE PROCEDURE fn_tblcampos();";

#undef VANTOR_CAMPOS_RENEW_STAMPS

}  // namespace

int check_tblcampos(cVantorServer* server) {
  SchemaStep step(*server, "check_tblcampos");
  step.Progress(__LINE__, kSchemaProgressColon);
  // The probe reads the whole table: the lists are short.
  if (step.Run({.probe = "select id from tblcampos;", .fix = kCreateTable, .failLine = __LINE__}) !=
      0)
    return 1;
  // A database with the current form is left alone: its keys are not
  // normalised again and its stamps keep their times.
  if (step.db().TriggerExists(kTrigger) > 0) return 0;
  // Its outcome does not matter: the function is replaced in place below.
  step.Run({.fix = kDropOlderForms, .mayFail = true});
  return step.Run({.fix = kCreateTrigger, .failLine = __LINE__});
}
