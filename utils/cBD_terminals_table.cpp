// cBD: the terminals table zavt_terminais. The server keeps nothing in it;
// it only makes sure that the table the suite's programs register their
// terminals in exists.
#include "utils/cBD.h"

int cBD::CheckTableTerminais() {
  if (exec2("SELECT id FROM zavt_terminais LIMIT 1;", nullptr) >= 0) return kOk;
  static const char* const kCreate[] = {
      "CREATE TABLE zavt_terminais (id serial NOT NULL);",
      "CREATE INDEX zavt_terminais_idx_id ON zavt_terminais USING btree (id);",
  };
  for (const char* sql : kCreate) {
    if (exec2(sql, nullptr) == -1) return kFail;
  }
  return kOk;
}
