// The pieces of a table repair: the copy table, the copy of the readable
// rows, the duplicated ids, and the swap that keeps the table's
// definitions.
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/console/table_repair.h"
#include "zavt/log.h"
#include "zavt/tcp_print.h"
#include "zavt/time_measure.h"

namespace {

constexpr const char* kRebuild = "copyTable2NewTable";
// A progress line every this many pages of the copy.
constexpr int kCopyProgressEvery = 101;

std::vector<std::string> firstColumn(cBD& db, const std::string& query) {
  std::vector<std::string> values;
  vantor::db::PgResult result;
  const int rows = db.exec2(query.c_str(), result.slot());
  for (int row = 0; row < rows; ++row) {
    std::string value;
    db.GetValue(result.get(), row, 0, &value);
    values.push_back(value);
  }
  return values;
}

long long firstNumber(cBD& db, const std::string& query, long long fallback) {
  const auto values = firstColumn(db, query);
  if (values.empty() || values.front().empty()) return fallback;
  return std::strtoll(values.front().c_str(), nullptr, 10);
}

// What makes up the table besides its rows and columns, as the statements
// that make it again on a table of the same name: owner, constraints (the
// foreign keys last), indexes of no constraint, triggers, grants, the
// foreign keys of other tables that point at it, and the views over it.
std::vector<std::string> definitionsOf(cBD& db, const TableRepairNames& n) {
  const std::string t = n.tableLiteral + "::regclass";
  std::vector<std::string> all;
  const std::string queries[] = {
      "SELECT format('ALTER TABLE %s OWNER TO %I', " + t + ", pg_get_userbyid(relowner)) "
      "FROM pg_class WHERE oid=" + t,
      "SELECT format('ALTER TABLE %s ADD CONSTRAINT %I %s', " + t +
          ", conname, pg_get_constraintdef(oid)) FROM pg_constraint WHERE conrelid=" + t +
          " AND contype IN ('p','u','c','x') ORDER BY contype='c', conname",
      "SELECT format('ALTER TABLE %s ADD CONSTRAINT %I %s', " + t +
          ", conname, pg_get_constraintdef(oid)) FROM pg_constraint WHERE conrelid=" + t +
          " AND contype='f' ORDER BY conname",
      "SELECT pg_get_indexdef(i.indexrelid) FROM pg_index i WHERE i.indrelid=" + t +
          " AND NOT EXISTS (SELECT 1 FROM pg_constraint c WHERE c.conindid=i.indexrelid AND "
          "c.conrelid=" + t + ") ORDER BY i.indexrelid",
      "SELECT pg_get_triggerdef(oid) FROM pg_trigger WHERE tgrelid=" + t +
          " AND NOT tgisinternal ORDER BY tgname",
      "SELECT format('GRANT %s ON %s TO %s', a.privilege_type, c.oid::regclass, CASE WHEN "
      "a.grantee=0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(a.grantee)) END) FROM "
      "pg_class c, aclexplode(c.relacl) a WHERE c.oid=" + t + " AND a.grantee<>c.relowner",
      "SELECT format('ALTER TABLE %s ADD CONSTRAINT %I %s', conrelid::regclass, conname, "
      "pg_get_constraintdef(oid)) FROM pg_constraint WHERE contype='f' AND confrelid=" + t +
          " AND conrelid<>" + t + " ORDER BY conname",
      "SELECT DISTINCT format('CREATE VIEW %s AS %s', v.oid::regclass, pg_get_viewdef(v.oid)) "
      "FROM pg_depend d JOIN pg_rewrite r ON r.oid=d.objid JOIN pg_class v ON v.oid=r.ev_class "
      "WHERE d.classid='pg_rewrite'::regclass AND d.refobjid=" + t +
          " AND v.oid<>" + t + " AND v.relkind='v'",
  };
  for (const std::string& query : queries)
    for (std::string& statement : firstColumn(db, query)) all.push_back(std::move(statement));
  return all;
}

// What must go before the table can be dropped without CASCADE: the foreign
// keys of other tables pointing at it, the views over it, and the ownership
// of its sequences (which would go with it).
std::vector<std::string> detachmentsOf(cBD& db, const TableRepairNames& n) {
  const std::string t = n.tableLiteral + "::regclass";
  std::vector<std::string> all;
  const std::string queries[] = {
      "SELECT format('ALTER TABLE %s DROP CONSTRAINT %I', conrelid::regclass, conname) FROM "
      "pg_constraint WHERE contype='f' AND confrelid=" + t + " AND conrelid<>" + t,
      "SELECT DISTINCT format('DROP VIEW %s', v.oid::regclass) FROM pg_depend d JOIN pg_rewrite "
      "r ON r.oid=d.objid JOIN pg_class v ON v.oid=r.ev_class WHERE "
      "d.classid='pg_rewrite'::regclass AND d.refobjid=" + t + " AND v.oid<>" + t +
          " AND v.relkind='v'",
      "SELECT format('ALTER SEQUENCE %s OWNED BY NONE', s.oid::regclass) FROM pg_depend d JOIN "
      "pg_class s ON s.oid=d.objid AND s.relkind='S' WHERE d.classid='pg_class'::regclass AND "
      "d.refobjid=" + t + " AND d.deptype='a'",
  };
  for (const std::string& query : queries)
    for (std::string& statement : firstColumn(db, query)) all.push_back(std::move(statement));
  return all;
}

}  // namespace

bool TBL_RepairNames(cBD& db, const char* table, TableRepairNames* names) {
  const std::string name = table;
  std::string copyName;
  if (!JOB_QuotedTable(db, table, names->table) ||
      !JOB_QuotedTable(db, (name + "_cpy").c_str(), names->copy) ||
      !JOB_QuotedTable(db, (name + "_old").c_str(), names->old) ||
      !JOB_QuotedTable(db, (name + "_id_seq").c_str(), names->sequence) ||
      db.SqlIdentifier(name + "_cpy", copyName) != cBD::kOk ||
      db.SqlLiteral(names->table, names->tableLiteral) != cBD::kOk ||
      db.SqlLiteral(names->sequence, names->sequenceLiteral) != cBD::kOk)
    return false;
  names->name = name;
  names->copyName = copyName;
  return true;
}

bool TBL_MakeCopyTable(cBD& db, const TableRepairNames& n) {
  // Defaults and storage come along; constraints and indexes are made again
  // after the swap, so that no row is refused on its way into the copy.
  const std::string sql = "DROP TABLE IF EXISTS " + n.copy + ", " + n.old +
                          " CASCADE; CREATE TABLE " + n.copy +
                          " (LIKE " + n.table +
                          " INCLUDING DEFAULTS INCLUDING STORAGE INCLUDING COMMENTS);";
  return db.exec2(sql.c_str()) >= 0;
}

int TBL_CopyRows(cBD& db, const TableRepairNames& n, int rowCount) {
  const std::string insert = "INSERT INTO " + n.copy + " OVERRIDING SYSTEM VALUE SELECT * FROM " +
                             n.table;
  if (db.exec2(insert.c_str()) >= 0) return 0;
  LOGW("%s: %s não pôde ser lida inteira (%s); copiando página por página", kRebuild,
       n.name.c_str(), db.GetError());
  // Only to be sure: the whole copy above failed as one statement, and left
  // nothing in the copy.
  (void)db.exec2(("TRUNCATE " + n.copy).c_str());
  const long long pages = firstNumber(
      db, "SELECT pg_relation_size(" + n.tableLiteral + "::regclass) / "
          "current_setting('block_size')::bigint", 0);
  int errors = 0;
  int64_t measure = u_TimeMeasureStart();
  for (long long page = 0; page < pages; ++page) {
    if (page % kCopyProgressEvery == 0) {
      u_tcp_fprintf(kConsoleChannel,
                    "\rVERIFICANDO TABELA: %s. QUANTIDADE DE REGISTROS: %d VERIFICANDO: %lld\tTM: "
                    "%d ms",
                    n.name.c_str(), rowCount, page, u_TimeMeasureStop(measure));
      measure = u_TimeMeasureStart();
    }
    // A TID range reads only its own page: a damaged one fails alone.
    const std::string sql = insert + " WHERE ctid >= '(" + std::to_string(page) +
                            ",0)'::tid AND ctid < '(" + std::to_string(page + 1) + ",0)'::tid";
    if (db.exec2(sql.c_str()) < 0) {
      ++errors;
      JOB_DEBUG(kRebuild, "VERIFICANDO TABELA: %s\r\nPAGINA: %lld\r\nERRO: %s", n.name.c_str(),
                page, db.GetError());
      LOGW("%s: a página %lld de %s não pôde ser lida: %s", kRebuild, page, n.name.c_str(),
           db.GetError());
    }
  }
  return errors;
}

bool TBL_SettleDuplicateIds(cBD& db, const TableRepairNames& n) {
  const std::string dropCopies =
      "DELETE FROM " + n.copy + " a USING (SELECT c FROM (SELECT ctid AS c, row_number() OVER "
      "(PARTITION BY id, x::text ORDER BY ctid) AS k FROM " + n.copy +
      " x) y WHERE k > 1) d WHERE a.ctid = d.c";
  const std::string renumber =
      "UPDATE " + n.copy + " a SET id = d.newid FROM (SELECT c, oldid, (SELECT max(id) FROM " +
      n.copy + ") + row_number() OVER (ORDER BY oldid, c) AS newid FROM (SELECT ctid AS c, id AS "
      "oldid, row_number() OVER (PARTITION BY id ORDER BY ctid) AS k FROM " + n.copy +
      ") y WHERE k > 1 AND oldid IS NOT NULL) d WHERE a.ctid = d.c RETURNING d.oldid, a.id";
  // BEGIN fails only with the connection, and the statements after it then
  // fail too.
  (void)db.exec2("BEGIN");
  vantor::db::PgResult moved;
  const int dropped = db.exec2(dropCopies.c_str());
  const int rows = dropped < 0 ? -1 : db.exec2(renumber.c_str(), moved.slot());
  if (rows < 0) {
    const std::string why = db.GetError();
    // A rollback fails only with its session, and the transaction ends with
    // that too.
    (void)db.exec2("ROLLBACK");
    u_tcp_fprintf(kConsoleChannel, "\r\nERRO AO CORRIGIR OS IDS DUPLICADOS DA TABELA: %s\r\n\t%s",
                  n.name.c_str(), why.c_str());
    return false;
  }
  if (db.exec2("COMMIT") < 0) return false;
  if (dropped > 0)
    u_tcp_fprintf(kConsoleChannel, "\r\n\tCOPIAS IDENTICAS REMOVIDAS: %d", dropped);
  for (int row = 0; row < rows; ++row) {
    std::string oldId, newId;
    db.GetValue(moved.get(), row, 0, &oldId);
    db.GetValue(moved.get(), row, 1, &newId);
    u_tcp_fprintf(kConsoleChannel, "\r\n\tID %s DUPLICADO: REGISTRO MANTIDO COM O NOVO ID %s",
                  oldId.c_str(), newId.c_str());
    LOGI("%s: uma segunda linha de id %s em %s mantida com o novo id %s", kRebuild, oldId.c_str(),
         n.name.c_str(), newId.c_str());
  }
  return true;
}

bool TBL_SwapInCopy(cBD& db, const TableRepairNames& n) {
  const std::vector<std::string> definitions = definitionsOf(db, n);
  const std::vector<std::string> detachments = detachmentsOf(db, n);
  std::vector<std::string> swap = {"BEGIN"};
  swap.insert(swap.end(), detachments.begin(), detachments.end());
  // A name that cannot be quoted stays empty: the rename it goes into fails,
  // and the swap is rolled back and told below.
  std::string oldName;
  (void)db.SqlIdentifier(n.name + "_old", oldName);
  std::string plainName;
  (void)db.SqlIdentifier(n.name, plainName);
  swap.push_back("ALTER TABLE " + n.table + " RENAME TO " + oldName);
  swap.push_back("ALTER TABLE " + n.copy + " RENAME TO " + plainName);
  swap.push_back("DROP TABLE " + n.old);
  swap.push_back("COMMIT");
  for (const std::string& statement : swap) {
    if (db.exec2(statement.c_str()) >= 0) continue;
    const std::string why = db.GetError();
    (void)db.exec2("ROLLBACK");  // as above
    u_tcp_fprintf(kConsoleChannel,
                  "\r\nERRO AO SUBSTITUIR A TABELA: %s (a tabela nao foi alterada)\r\n\t%s",
                  n.name.c_str(), why.c_str());
    LOGE("%s: ERRO: %s não pôde ser substituída pela cópia e ficou como estava: %s", kRebuild,
         n.name.c_str(), why.c_str());
    // The next copy of the table, or the clean-up of leftovers, drops it.
    (void)db.exec2(("DROP TABLE IF EXISTS " + n.copy).c_str());
    return false;
  }
  for (const std::string& statement : definitions) {
    if (db.exec2(statement.c_str()) >= 0) continue;
    u_tcp_fprintf(kConsoleChannel, "\r\nNAO FOI POSSIVEL REFAZER: %s\r\n\t%s", statement.c_str(),
                  db.GetError());
    LOGW("%s: %s: não pôde ser refeito na tabela reparada: %s (%s)", kRebuild, n.name.c_str(),
         vantor::log::Excerpt(statement).c_str(), db.GetError());
  }
  return true;
}
