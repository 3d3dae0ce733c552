// The steps of the schema check that belong to no group of tables: the old
// objects, the procedural language, the visits step, the suite role's grants
// and the probe-and-create helper.
#include "platform/debug_printer.h"
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"

int CheckAndDeleteOldTables(cVantorServer* server) {
  DEBUG_PRINT_HEADER();
  DEBUG_Printf("...");
  SchemaStep step(*server, "CheckAndDeleteOldTables");
  if (step.AttachReader(__LINE__) != 0) return 1;
  DEBUG_Printf("Apagando a viewtblvantorsusuarios");
  return step.Run({.runner = SchemaRunner::kReader,
                   .fix = "DROP VIEW IF EXISTS viewtblvantorsusuarios;",
                   .mayFail = true});
}

int CheckTable_Functions(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_Functions");
  // Databases of long ago lacked the language; every database since has it
  // and refuses the whole request, which leaves it as it was. Creating a C
  // function needs a superuser: under the server's usual role the request
  // fails all the same.
  return step.Run({.progressLine = __LINE__,
                   .progressText = kSchemaProgressColon,
                   .fix = "CREATE FUNCTION plpgsql_call_handler() RETURNS language_handler "
                          "AS '$libdir/plpgsql' LANGUAGE C;"
                          "CREATE TRUSTED LANGUAGE plpgsql HANDLER plpgsql_call_handler;"
                          "GRANT USAGE ON LANGUAGE plpgsql TO public;",
                   .mayFail = true});
}

int CheckTable_Visitas(cVantorServer* /*server*/) { return 0; }

namespace {

// The tables the chain creates without giving them to zavusr, and the
// sequences they number their rows with (those their columns own, and the
// bar-code sequence): the suite's applications, which connect as zavusr,
// read and write them all the same. Only a missing privilege is granted, so
// a run over a database that has them changes nothing; a table of another
// owner gets what the server's role may grant (the database warns, no more).
constexpr const char* kSuiteRoleGrants =
    "DO $$ "
    "DECLARE "
    "  tables text[] := ARRAY['contatos', 'contatos_tipo', 'cpr_item', 'master_counters', "
    "    'packages', 'tblac_midia_tipo', 'tblac_midia_tipo_cadastro', 'tblcampos', "
    "    'tbllocalvantor', 'tbllotacao', 'tblstats', 'tblstats_tp', 'tblvantorsm', "
    "    'video_obj_detected', 'zavt_logs', 'zavt_logs_tipos']; "
    "  r record; "
    "BEGIN "
    "  FOR r IN SELECT c.oid, c.relkind FROM pg_class c "
    "      WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'S') "
    "        AND (c.relname = ANY (tables) OR c.relname = 'vantor_seq_vis_codbar' "
    "          OR c.oid IN (SELECT d.objid FROM pg_depend d JOIN pg_class t ON t.oid = d.refobjid "
    "            WHERE d.classid = 'pg_class'::regclass AND d.deptype IN ('a', 'i') "
    "              AND t.relnamespace = 'public'::regnamespace AND t.relname = ANY (tables))) "
    "  LOOP "
    "    IF r.relkind = 'S' THEN "
    "      IF NOT has_sequence_privilege('zavusr', r.oid, 'USAGE,SELECT,UPDATE') THEN "
    "        EXECUTE format('GRANT USAGE, SELECT, UPDATE ON SEQUENCE %s TO zavusr', "
    "          r.oid::regclass); "
    "      END IF; "
    "    ELSIF NOT has_table_privilege('zavusr', r.oid, "
    "        'SELECT,INSERT,UPDATE,DELETE,TRUNCATE,REFERENCES,TRIGGER') THEN "
    "      EXECUTE format('GRANT ALL ON TABLE %s TO zavusr', r.oid::regclass); "
    "    END IF; "
    "  END LOOP; "
    "END $$;";

}  // namespace

int check_suite_role_grants(cVantorServer* server) {
  SchemaStep step(*server, "check_suite_role_grants");
  // The server works without these grants: a failure (no role zavusr, say)
  // is logged with its reason and the chain goes on.
  step.Run({.fix = kSuiteRoleGrants,
            .failLine = __LINE__,
            .failLog = "zavusr could not be granted the server's tables: %s",
            .failure = SchemaFailure::kLogOnly});
  return 0;
}

int checkTableIfExist(cVantorServer* server, const char* probe, const char* creation) {
  SchemaStep step(*server, "checkTableIfExist");
  return step.Run({.probe = probe, .fix = creation, .failLine = __LINE__});
}
