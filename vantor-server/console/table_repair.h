#pragma once
// The table check and repair of the console ("-check-table-problem"): rows
// that cannot be read and ids that occur more than once.
//
// A repair copies every row it can read into a new table "<t>_cpy" (made
// like the table, without its indexes and constraints), settles the
// duplicated ids there, and then, in one transaction, puts the copy in the
// table's place: the table as it was stays untouched until the copy is
// complete, and a swap that fails changes nothing. The table's primary key,
// constraints, indexes, triggers, owner and grants, the foreign keys of
// other tables that point at it and the views over it are made again on
// the new table; what cannot be made again is named on the console. The id
// sequence starts above the largest id.
//
// Names from the command line are used only once the database has said they
// are base tables of schema public; every name goes into a statement as a
// quoted identifier, or as an escaped literal where it stands in a text.
#include <string>

class cBD;

// Checks `table` and repairs what it finds; with `fullMode` also copies it
// row by row (by page) when it has an id, and finishes with VACUUM FULL and
// REINDEX. "-force-copy" among the arguments turns full mode on and makes
// the copy replace the table even when every row was read. 0; ends the
// process (exit code 1) when a repair cannot go on.
int check_table(int argc, char** argv, const char* table, int fullMode);

// Copies every readable row of `table` into a new table and, when a row
// could not be read or `force` is set, puts the copy in the table's place.
// Nothing is copied from a table without an id (`hasId` 0). `rowCount` is
// the count taken before, for the report; `byPosition` is not used (the copy
// goes by page). 0; ends the process (exit code 1) when the copy cannot be
// made or put in place.
int copyTable2NewTable(const char* table, int hasId, int force, int rowCount, int byPosition);

// Makes the id sequence "<table>_id_seq" anew, starting above the largest id
// of the table, as the default of its id column and owned by it. 0; 1 with
// the reason on `channel`.
int table_create_sequence(int channel, const char* table);

// The quoted names of one table's repair.
struct TableRepairNames {
  std::string name;      // as given
  std::string table;     // public."t"
  std::string copy;      // public."t_cpy"
  std::string old;       // public."t_old"
  std::string copyName;  // "t_cpy" as an identifier, for a rename
  std::string sequence;  // public."t_id_seq"
  // Escaped literals: the table and the sequence as regclass texts.
  std::string tableLiteral;
  std::string sequenceLiteral;
};

// False (error text in `db`) when the names cannot be made.
bool TBL_RepairNames(cBD& db, const char* table, TableRepairNames* names);

// Makes the empty copy table; false with the error in `db`.
bool TBL_MakeCopyTable(cBD& db, const TableRepairNames& names);

// Fills the copy with every row of the table it can read: all at once, or,
// when that fails, page by page, so that a damaged page loses only its own
// rows. The number of pages (or of the whole) that could not be read.
int TBL_CopyRows(cBD& db, const TableRepairNames& names, int rowCount);

// Settles duplicated ids in the copy: a row identical in every column to an
// earlier one of its id is dropped (nothing is lost), any other later row
// of that id gets a new id above the largest, named on the console. False
// (the copy untouched) when the ids cannot be renumbered.
bool TBL_SettleDuplicateIds(cBD& db, const TableRepairNames& names);

// Puts the filled copy in the table's place, keeping its definitions (see
// above). False when the swap failed: the table is then as it was and the
// copy is dropped.
bool TBL_SwapInCopy(cBD& db, const TableRepairNames& names);
