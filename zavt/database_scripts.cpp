#include "zavt/database_scripts.h"

#include <string>

#include "zavt/settings.h"

namespace ZAVT {

u_string Files::VANTOR_Database_ScriptsPath() {
  std::string folder = vantor::Settings::instance().get("db_scripts_dir");
  // "/a/b/" and "/a/b" name one folder; the root stays "/".
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return u_string(folder);
}

}  // namespace ZAVT
