// The default access-group directives, made from the board's group files.
#include "vantor-server/integrity/default_access_groups.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/debug_printer.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr int kFirstGroup = 0;
constexpr int kLastGroup = 200;
// Groups up to this one get the mode 1 with their default directive, the
// others -1 (what a mode means is the directive store's own).
constexpr int kLastGroupOfModeOne = 16;
constexpr int kModeOne = 1;
constexpr int kModeMinusOne = -1;
// The most of a group file a directive text takes.
constexpr size_t kDirectiveTextBytes = 2048;

#define GROUPS_DEBUG(...)   \
  do {                      \
    DEBUG_PRINT_HEADER();   \
    DEBUG_Printf(__VA_ARGS__); \
  } while (0)

std::string groupFilePath(int group) {
  char path[64];
  std::snprintf(path, sizeof path, "/K0617/boot/GRUPO%d.ZAV", group);
  return u_AppDataPath() + path;
}

// The first kDirectiveTextBytes of the group file, up to its first NUL
// byte; empty when the file is missing or cannot be read.
std::string groupFileText(int group) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(groupFilePath(group).c_str(), "rb"),
                                             &std::fclose);
  if (file == nullptr) return {};
  char text[kDirectiveTextBytes + 1] = {};
  (void)std::fread(text, 1, kDirectiveTextBytes, file.get());
  return text;
}

}  // namespace

int VANTOR_CriarGruposVantors(cVantorServer* server, int exitArgument, void* /*data*/) {
  GROUPS_DEBUG("...");
  const ZAVT::zavt_vantor& store = *server->config;
  for (int group = kFirstGroup; group <= kLastGroup; ++group) {
    GROUPS_DEBUG("GRUPO: %d", group);
    std::string name, text;
    const int loaded = store.DIRETIVA_Carregar(static_cast<unsigned char>(group), &name, &text);
    if (loaded == ZAVT::zavt_vantor::kDirectiveUnavailable) {
      GROUPS_DEBUG("GRUPO: %d ERRO AO CARREGAR", group);
      continue;
    }
    if (loaded != ZAVT::zavt_vantor::kDirectiveNone) continue;

    GROUPS_DEBUG("GRUPO: %d RESULT_NO_DATA", group);
    name = "GRUPO " + std::to_string(group);
    text = groupFileText(group);
    GROUPS_DEBUG("VANTOR_DIRETIVA_Salvar(%d,%s,%s)", group, name.c_str(),
                 vantor::log::EscapeControl(vantor::log::Excerpt(text)).c_str());
    const int mode = group > kLastGroupOfModeOne ? kModeMinusOne : kModeOne;
    // A failed save is the store's to report (it logs once per outage); the
    // next run tries the group again.
    (void)store.DIRETIVA_Salvar(static_cast<unsigned char>(group), name.c_str(), text.c_str(),
                                mode);
    GROUPS_DEBUG("Criada a configuração padrão do GRUPO: %d", group);
  }
  if (exitArgument > 0) {
    GROUPS_DEBUG("EXIT(0)");
    ZAVT::sSystem::Exit(0, "VANTOR_CriarGruposVantors", true);
  }
  return 0;
}
