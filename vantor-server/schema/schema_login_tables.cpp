// Schema steps of the logins of the suite's operators: the columns of
// zavt_login and zavt_login_grupos, the move of every password into senha2,
// the two permission tables, and the walk over the permission modules.
#include "utils/cBD.h"
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/zavt_vantor.h"

namespace {

// The suite's login check compares against senha2 only. Once a password has
// moved there, senha holds this text, which tells an older client to renew
// itself; a client that writes a password into senha again has it moved at
// the next run.
constexpr const char* kMovePasswords =
    "UPDATE zavt_login SET senha2=senha WHERE senha<>'RenoveProgramaDoTerminal';"
    "UPDATE zavt_login SET senha='RenoveProgramaDoTerminal';";

// The conversions run in the same request as the added `sistema` column, so
// a table that has `sistema` never sees them again. `ativo` carries a text
// default in the suite's tables, which PostgreSQL cannot convert: it is
// dropped for the conversion and set again as the number.
constexpr const char* kConvertLoginGroups =
    "ALTER TABLE zavt_login_grupos ADD COLUMN IF NOT EXISTS sistema INTEGER;"
    "ALTER TABLE zavt_login_grupos"
    " ALTER COLUMN ativo DROP DEFAULT,"
    " ALTER COLUMN ativo TYPE INT USING ativo::integer,"
    " ALTER COLUMN ativo SET DEFAULT 1,"
    " ALTER COLUMN grupo TYPE TEXT,"
    " ALTER COLUMN descricao TYPE TEXT,"
    " ALTER COLUMN criado_por TYPE TEXT,"
    " ALTER COLUMN editado_por TYPE TEXT,"
    " ALTER COLUMN criado_em TYPE TEXT,"
    " ALTER COLUMN editado_em TYPE TEXT;";

constexpr const char* kConvertLogins =
    "ALTER TABLE zavt_login ADD COLUMN IF NOT EXISTS sistema INTEGER;"
    "ALTER TABLE zavt_login"
    " ALTER COLUMN ativo DROP DEFAULT,"
    " ALTER COLUMN ativo TYPE INT USING ativo::integer,"
    " ALTER COLUMN ativo SET DEFAULT 1,"
    " ALTER COLUMN grupos TYPE TEXT,"
    " ALTER COLUMN nome TYPE TEXT,"
    " ALTER COLUMN senha TYPE TEXT,"
    " ALTER COLUMN login TYPE TEXT,"
    " ALTER COLUMN descricao TYPE TEXT,"
    " ALTER COLUMN criado_por TYPE TEXT,"
    " ALTER COLUMN editado_por TYPE TEXT,"
    " ALTER COLUMN criado_em TYPE TEXT,"
    " ALTER COLUMN editado_em TYPE TEXT,"
    " ALTER COLUMN email TYPE TEXT,"
    " ALTER COLUMN telefone TYPE TEXT,"
    " ALTER COLUMN senha2 TYPE TEXT;";

// The permission modules of the suite's client programs.
constexpr const char* kLoginModuleNames[] = {
    "VANTOR USUARIO CADASTRAR",
    "VANTOR PROCURAR USUARIO",
    "VANTOR USUARIO EDITAR",
    "VANTOR USUARIO VER CADASTRO",
    "VANTOR USUARIO EXCLUIR",
    "VANTOR USUARIO USAR FOTO DOCUMENTO DE UM ARQUIVO",
    "VANTOR USUARIO USAR FOTO ROSTO DE UM ARQUIVO",
    "VANTOR VER EMAIL",
    "VANTOR VER TELEFONE",
    "VANTOR VISITANTE EDITAR",
    "VANTOR VISITANTE CADASTRAR",
    "VANTOR VISITANTE EXCLUIR",
    "VANTOR VISITANTE REGISTRAR VISITA",
    "VANTOR PROCURAR VISITANTE",
    "VANTOR VISUALIZAR REGISTRO VISITAS",
    "VANTOR VISITANTE REGISTRAR VISITA 2",
    "VANTOR VISITANTE REGISTRAR SAIDA",
    "VANTOR MIDIA USAR FOTO DE UM ARQUIVO",
    "MIDIA SALVAR NOVA",
    "MIDIA EDITAR",
    "VANTOR MIDIA CADASTRAR CARTAO USANDO LEITOR",
    "VANTOR MIDIA CADASTRAR CARTAO USANDO NUMERO",
    "VANTOR MIDIA CADASTRAR TAG USANDO LEITOR",
    "VANTOR MIDIA CADASTRAR TAG USANDO NUMERO",
    "VANTOR MIDIA CADASTRAR CHAVEIRO USANDO LEITOR",
    "VANTOR MIDIA CADASTRAR CONTROLE REMOTO",
    "VANTOR MIDIA CADASTRAR BIOMETRIA DIGITAL",
    "VANTOR PROCURAR MIDIAS",
    "VANTOR CONFIGURAR LOGINS",
    "VANTOR LOGINS GRUPOS",
    "VANTOR LOGINS GRUPO PERMISSÕES",
    "LOGIN CRIAR NOVO",
    "LOGIN EDITAR",
    "LOGIN EXCLUIR",
    "VANTOR CONFIG DIRETIVAS",
    "VANTOR sincronizar CONTROLADORAS",
    "VANTOR WEB NAVEGADOR PADRAO",
    "VANTOR SUPORTE REMOTO",
    "VANTOR CONFIGURACAO DO SOFTWARE",
    "VANTOR ABRIR PASTA BACKUP",
    "VANTOR RECUPERAR BACKUP",
    "VANTOR BACKUP CRIAR",
    "VANTOR HISTORICO VISUALIZAR",
    "VANTOR LOGS",
    nullptr,
};

}  // namespace

int CheckTable_zavtlogin(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_zavtlogin");
  step.Progress(__LINE__);
  const int failed = step.Run({
      {.probe = "select senha2 from zavt_login limit 1 offset 0",
       .fix = "ALTER TABLE zavt_login ADD COLUMN IF NOT EXISTS senha2 character(50);",
       .failLine = __LINE__},
      // On every run: one request, so another connection sees the logins
      // either before the move or after it.
      {.fix = kMovePasswords, .failLine = __LINE__},
  });
  if (failed != 0) return 1;
  step.Progress(__LINE__);
  return step.Run({
      {.probe = "select telefone from zavt_login limit 1 offset 0",
       .fix = "ALTER TABLE zavt_login"
              " ADD COLUMN IF NOT EXISTS telefone varchar(50),"
              " ADD COLUMN IF NOT EXISTS sexo varchar(1),"
              " ADD COLUMN IF NOT EXISTS dt_last_login timestamp without time zone,"
              " ADD COLUMN IF NOT EXISTS mspl integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT sinc from zavt_login LIMIT 1 OFFSET 0",
       .fix = "ALTER TABLE zavt_login ADD COLUMN IF NOT EXISTS sinc varchar(1);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT id FROM zavt_login_modulos_v2 LIMIT 1",
       .fix = "CREATE TABLE zavt_login_modulos_v2 ("
              " id INTEGER NOT NULL,"
              " modulo TEXT,"
              " acao TEXT) WITH (OIDS=FALSE);"
              "ALTER TABLE zavt_login_modulos_v2 OWNER TO zavusr;"
              "CREATE UNIQUE INDEX IF NOT EXISTS idx_zavt_login_modulos_v2"
              " ON zavt_login_modulos_v2 USING btree (id);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT id_grupo FROM zavt_login_grupo_permissao_v2 LIMIT 1",
       .fix = "CREATE TABLE zavt_login_grupo_permissao_v2 ("
              " id_grupo INTEGER NOT NULL,"
              " id_modulo INTEGER NOT NULL,"
              " permitido INTEGER NOT NULL) WITH (OIDS=FALSE);"
              "ALTER TABLE zavt_login_grupo_permissao_v2 OWNER TO zavusr;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT permitido FROM zavt_login_grupo_permissao_v2 LIMIT 1",
       .fix = "ALTER TABLE zavt_login_grupo_permissao_v2 ADD COLUMN IF NOT EXISTS permitido "
              "INTEGER;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT sistema FROM zavt_login_grupos LIMIT 1",
       .fix = kConvertLoginGroups,
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT sistema FROM zavt_login LIMIT 1",
       .fix = kConvertLogins,
       .failLine = __LINE__,
       .closeAfterFix = true},
  });
}

int setup_login_modulos(cVantorServer* server) {
  // The permission check by name reads nothing: the walk opens no
  // connection and cannot fail.
  cBD db(server->config->ConnInfo().c_str(), "setup_login_modulos");
  for (const char* const* name = kLoginModuleNames; *name != nullptr; ++name)
    db.Permissao(*name, 0);
  return 0;
}
