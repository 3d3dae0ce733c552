// The login permission tables kept in step with the permission modules and
// the access groups: permissions of modules that are gone, and the media
// modules of access groups that are gone, are removed.
#include <libpq-fe.h>

#include <string>
#include <string_view>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

namespace {

// Every access group has two media modules, named by these prefixes and the
// group's name as the directive store compares it.
constexpr std::string_view kSaveModulePrefix = "MIDIA SALVAR GRUPO->";
constexpr std::string_view kRemoveModulePrefix = "MIDIA EXCLUIR DO GRUPO->";

bool succeeded(pg_result* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

// The group a media module names: what follows its prefix, which must stand
// exactly (the clients write the prefixes in capitals); false for any other
// module.
bool groupOfMediaModule(std::string_view module, std::string_view* group) {
  for (std::string_view prefix : {kSaveModulePrefix, kRemoveModulePrefix}) {
    if (module.substr(0, prefix.size()) == prefix) {
      *group = module.substr(prefix.size());
      return true;
    }
  }
  return false;
}

// Permissions granted on a module that no longer exists.
void removePermissionsOfVanishedModules(int clientId, cBD& lists, cBD& lookups) {
  const vantor::db::PgResult modules(
      lists.exec("select id_modulo from zavt_login_grupo_permissao group by id_modulo;"));
  if (!modules || !succeeded(modules.get())) {
    LOGW("clienteid: %d permissões de login não lidas: %s", clientId, lists.GetError());
    return;
  }
  for (int row = 0; row < PQntuples(modules.get()); ++row) {
    int module = 0;
    if (lists.GetValue(modules.get(), row, 0, &module) != cBD::kOk) continue;
    const int found =
        lookups.exec2(("select * from zavt_login_modulos where id=" + std::to_string(module)).c_str());
    if (found < 0) {
      LOGW("clienteid: %d módulo de login %d não lido: %s", clientId, module, lookups.GetError());
      continue;
    }
    if (found > 0) continue;
    if (lookups.exec2(("delete from zavt_login_grupo_permissao where id_modulo=" +
                       std::to_string(module)).c_str()) < 0)
      LOGW("clienteid: %d permissões do módulo de login %d não removidas: %s", clientId, module,
           lookups.GetError());
    else
      LOGI("clienteid: %d permissões do módulo de login %d removidas: o módulo não existe",
           clientId, module);
  }
}

// Media modules of access groups the directive store does not know. Only a
// store that answers "no such group" removes a module: one that cannot be
// read removes nothing.
void removeMediaModulesOfVanishedGroups(int clientId, const ZAVT::zavt_vantor& config,
                                        cBD& lists, cBD& lookups) {
  const vantor::db::PgResult modules(
      lists.exec("select modulo,id from zavt_login_modulos where modulo ilike 'MIDIA SALVAR "
                 "GRUPO->%' or modulo ilike 'MIDIA EXCLUIR DO GRUPO->%'"));
  if (!modules) {
    LOGE("clienteid: %d erro res=null %s", clientId, lists.GetError());
    return;
  }
  LOGD("clienteid: %d ret: %d", clientId, static_cast<int>(PQresultStatus(modules.get())));
  if (!succeeded(modules.get())) {
    LOGW("clienteid: %d módulos de mídia dos grupos não lidos: %s", clientId, lists.GetError());
    return;
  }
  LOGD("clienteid: %d q: %d", clientId, PQntuples(modules.get()));
  bool storeFailed = false;
  for (int row = 0; row < PQntuples(modules.get()); ++row) {
    u_string name;
    int module = 0;
    if (lists.GetValue(modules.get(), row, 0, name) != cBD::kOk ||
        lists.GetValue(modules.get(), row, 1, &module) != cBD::kOk)
      continue;
    std::string_view group;
    if (!groupOfMediaModule(name, &group)) continue;
    LOGD("clienteid: %d", clientId);
    int number = 0;
    const int found = config.DIRETIVA_Nome_Grupo(std::string(group).c_str(), &number);
    LOGD("clienteid: %d ret=%d", clientId, found);
    if (found == ZAVT::zavt_vantor::kDirectiveUnavailable) storeFailed = true;
    if (found != ZAVT::zavt_vantor::kDirectiveNone) continue;
    if (lookups.exec2(("delete from zavt_login_modulos where id=" + std::to_string(module) + ";")
                          .c_str()) < 0)
      LOGW("clienteid: %d módulo de login %d não removido: %s", clientId, module,
           lookups.GetError());
    else
      LOGI("clienteid: %d módulo de login %d removido: o grupo de acesso não existe: %s",
           clientId, module, vantor::log::Excerpt(name).c_str());
  }
  if (storeFailed)
    LOGW("clienteid: %d módulos de mídia dos grupos mantidos: as diretivas dos grupos não puderam "
         "ser lidas",
         clientId);
}

// The media modules of every shown access group go past the permission
// check of the database layer.
void askModulesOfShownGroups(int clientId, cBD& lists) {
  const vantor::db::PgResult groups(lists.exec("select * from tblgrupos where exibir=1"));
  if (!groups || !succeeded(groups.get())) {
    LOGW("clienteid: %d grupos de acesso não lidos: %s", clientId, lists.GetError());
    return;
  }
  for (int row = 0; row < PQntuples(groups.get()); ++row) {
    // The name is read whole, however long.
    u_string name;
    lists.GetValue(groups.get(), row, "nome", name);
    const std::string key = ZAVT::zavt_vantor::DirectiveGroupKey(name.c_str());
    for (std::string_view prefix : {kSaveModulePrefix, kRemoveModulePrefix})
      lists.Permissao((std::string(prefix) + key).c_str(), 0);
  }
}

}  // namespace

void cVantorServer::VANTOR_CheckTableLogins() {
  LOGD("clienteid: %d", clientId);
  if (running.indexCheck.load() != 0) return;
  const char* conn = config->ConnInfo().c_str();
  cBD lists(conn, "VANTOR_CheckTableLogins");
  cBD lookups(conn, "VANTOR_CheckTableLogins");
  removePermissionsOfVanishedModules(clientId, lists, lookups);
  LOGD("clienteid: %d", clientId);
  removeMediaModulesOfVanishedGroups(clientId, *config, lists, lookups);
  LOGD("clienteid: %d", clientId);
  askModulesOfShownGroups(clientId, lists);
  LOGD("clienteid: %d", clientId);
}
