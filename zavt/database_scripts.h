#pragma once
// The installation's database scripts folder: where the reference-data files
// that the start-up seeds its lookup tables from are kept (setting
// db_scripts_dir).
#include "zavt/u_string.h"

namespace ZAVT {

class Files {
 public:
  // The folder as set, without a trailing '/': the caller appends "/" and
  // the file name.
  static u_string VANTOR_Database_ScriptsPath();
};

}  // namespace ZAVT
