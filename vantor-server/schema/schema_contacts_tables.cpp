// Schema step of the contacts: any number of telephone numbers, e-mail
// addresses and other contacts of a user, a credential or a person
// (contatos), and the fixed list of contact kinds (contatos_tipo).
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"

namespace {

// vtipo says what vid points to: 0 a user, 1 a credential, 2 a person.
constexpr const char* kCreateContacts =
    "CREATE TABLE contatos ("
    " id SERIAL,"
    " vid bigint DEFAULT 0,"
    " vtipo integer DEFAULT 0,"
    " tipo integer DEFAULT 0,"
    " nome varchar(255),"
    " contato varchar(255),"
    " obs varchar(512),"
    " options BIGINT,"
    SCHEMA_EDIT_COLUMNS ");";

constexpr const char* kCreateContactKinds =
    "CREATE TABLE contatos_tipo (tipo INTEGER, tpdesc VARCHAR(50));";

// There are no kinds 10 and 11; 999 is anything else. Its description holds
// U+FFFD, which the database session (Latin-1) receives as '?'.
constexpr const char* kSeedContactKinds =
    "INSERT INTO contatos_tipo (tipo, tpdesc) VALUES"
    " (1, 'TELEFONE RESIDENCIAL'),"
    " (2, 'TELEFONE COMERCIAL'),"
    " (3, 'TELEFONE CELULAR'),"
    " (4, 'NEXTEL CELULAR'),"
    " (5, 'EMAIL'),"
    " (6, 'SITE'),"
    " (7, 'FACEBOOK'),"
    " (8, 'TWITTER'),"
    " (9, 'NEXTEL ID'),"
    " (12, 'SKYPE'),"
    " (999, 'OUTRO/N\uFFFDO DEFINIDO');";

}  // namespace

int CheckTable_contatos(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_contatos");
  step.Progress(__LINE__);
  // The kinds are made only together with the contacts, each request on its
  // own: once contatos exists, contatos_tipo is never looked at again (the
  // reference-data seeding keeps its rows).
  if (!step.ProbePasses({.probe = "SELECT id FROM contatos LIMIT 1 OFFSET 0"})) {
    const int failed = step.Run({
        {.fix = kCreateContacts, .failLine = __LINE__},
        {.fix = kCreateContactKinds, .failLine = __LINE__},
        {.fix = kSeedContactKinds, .failLine = __LINE__},
    });
    if (failed != 0) return 1;
  }
  // Synchronisation, deletion and audit columns, which a new contatos lacks
  // too.
  return step.Run({.probe = "SELECT sinc FROM contatos LIMIT 1 OFFSET 0",
                   .fix = "ALTER TABLE contatos"
                          " ADD COLUMN IF NOT EXISTS sinc character(1),"
                          " ADD COLUMN IF NOT EXISTS data_delete timestamp with time zone,"
                          " ADD COLUMN IF NOT EXISTS log_operacoes TEXT,"
                          " ADD COLUMN IF NOT EXISTS checksum TEXT;",
                   .failLine = __LINE__});
}
