// The steps of the schema check that belong to no group of tables: the old
// objects, the procedural language, the visits step, and the probe-and-create
// helper.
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

int checkTableIfExist(cVantorServer* server, const char* probe, const char* creation) {
  SchemaStep step(*server, "checkTableIfExist");
  return step.Run({.probe = probe, .fix = creation, .failLine = __LINE__});
}
