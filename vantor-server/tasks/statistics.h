#pragma once
// Statistics: counts of units, persons, credentials and access events,
// taken into tblstats (one row per count) under the types of tblstats_tp.
//
// The feature is switched off: the task runner's entry point only says so.
// The two functions that do the work are kept, and nothing calls them; the
// counts of the persons' sex and age need the column tblmidias.sexo.
#include <string>
#include <vector>

class cBD;
class cVantorServer;

// One statistic type: its code, group (not read), category name,
// description and the statement that counts it.
struct StatType {
  int code;
  int group;
  std::string name;
  std::string description;
  std::string countSql;
};

// The built-in types, in code order.
const std::vector<StatType>& StatTypes();

// The task runner's entry point: a debug notice that the statistics are
// switched off, and nothing else.
void VANTOR_Stats();

// Inserts every built-in type missing from tblstats_tp (forceupdate 1),
// through `db`. Its records go to the server's "startup" channel. 0; 1 when
// an insert failed (record ret 40 with the reason).
int checkStatsTables(cVantorServer* server, cBD* db);

// Counts every type that is due (all the server inserted are) and stores
// one row per count, dated with the database's time, and the type's last
// count time; a type that is not built in, or whose count fails, gets none.
// Runs on `db`'s connection. Always 0.
int generateStats(cVantorServer* server, cBD* db);
