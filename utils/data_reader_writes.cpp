// ZAVT::DataReader: writing the column set as an UPDATE or an INSERT, and the
// two-row INSERT whose second row refers to the first.
#include <cstdarg>
#include <cstdlib>

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/data_reader_controller.h"
#include "utils/db_format.h"
#include "zavt/log.h"

namespace ZAVT {

namespace {

const char* const kConnectFirst = "Conecte primeiro";
const char* const kUnknownError = "ERRO DESCONHECIDO";

}  // namespace

int DataReader::updateStatement(const u_string& table, const u_string& condition, long* affected) {
  if (affected != nullptr) *affected = -1;
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return 1;
  }
  std::string sql;
  d->Query_Mount_UPDATE(table.c_str(), &sql);
  sql += " WHERE ";
  sql += condition;
  d->SetSkipSetup(true);
  if (ctl_->capture != 0) {
    ctl_->captured = sql;
    return 0;
  }
  pg_result* r = nullptr;
  int count = d->exec2(sql.c_str(), affected != nullptr ? &r : nullptr);
  if (affected != nullptr && count >= 0 && r != nullptr) {
    *affected = std::strtol(PQcmdTuples(r), nullptr, 10);
  }
  cBD::resClear(&r);
  if (ctl_->shared == 0) d->DBClose();
  if (count < 0) {
    error = d->GetError();
    if (error.empty()) error = kUnknownError;
    return 1;
  }
  return 0;
}

int DataReader::Update(u_string table, const char* condition, ...) {
  error.clear();
  u_string text;
  bool ok = false;
  VANTOR_DB_FORMAT_ARGS(text, condition, ok);
  if (!ok) return -1;
  return updateStatement(table, text, nullptr);
}

int DataReader::Update(u_string table, int id) {
  error.clear();
  return Update(table, " id=%d;\n", id);
}

int DataReader::Insert(u_string table, u_string sequence) {
  error.clear();
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return -1;
  }
  std::string text;
  unsigned id = 0;
  if (d->Exec_INSERT(table.c_str(), &text, &id, 0, sequence) != cBD::kOk) {
    error = d->GetError();
    if (error.empty()) error = kUnknownError;
    return -1;
  }
  if (ctl_->capture != 0) ctl_->captured = text;
  return static_cast<int>(id);
}

int DataReader::InsertOrUpdate(u_string table, int id) {
  if (id <= 0) return Insert(table, "");
  error.clear();
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return -1;
  }
  if (ctl_->capture != 0) return Update(table, id) == 0 ? id : -1;

  // An update that touched no row is not a success: the caller would go on
  // believing the row holds what it wrote. With no statements queued, the
  // UPDATE's own row count says so; queued statements travel behind it and
  // answer last, so the row is looked for first.
  if (d->QueuedStatementCount() > 0) {
    u_string probe = "SELECT 1 FROM " + table + " WHERE id=" + std::to_string(id);
    int found = d->exec4(probe.c_str(), nullptr);
    if (found <= 0) {
      d->ClearQueuedStatements();
      if (found < 0) {
        error = d->GetError();
        if (error.empty()) error = kUnknownError;
      } else {
        error.printf("Nenhum registro com id=%d em %s", id, table.c_str());
      }
      if (ctl_->shared == 0) d->DBClose();
      return -1;
    }
    return Update(table, id) == 0 ? id : -1;
  }
  long affected = -1;
  u_string condition;
  condition.printf(" id=%d;\n", id);
  if (updateStatement(table, condition, &affected) != 0) return -1;
  if (affected < 1) {
    error.printf("Nenhum registro com id=%d em %s", id, table.c_str());
    return -1;
  }
  return id;
}

void DataReader::Mount_Insert_UseId_From_Other_Insert(u_string table, u_string sequence,
                                                      u_string firstInsert, u_string fourthText,
                                                      std::string& insert, std::string& newId) {
  insert.clear();
  newId.clear();
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  setModeQueryString(true, true);
  error.clear();
  d->SetInsertFromSelect(true);
  std::string second;
  unsigned unused = 0;
  // In capture mode it only builds the text, and answers kOk.
  (void)d->Exec_INSERT(table.c_str(), &second, &unused, 0, fourthText);
  setModeQueryString(false, false);

  insert = "WITH primeiroinsert AS (";
  insert += firstInsert;
  insert += " RETURNING id )\n";
  insert += second;
  insert += " FROM primeiroinsert;\n";
  newId = "select currval('";
  if (!sequence.empty()) {
    newId += sequence;
  } else {
    newId += table;
    newId += "_id_seq";
  }
  newId += "');\n";
}

int DataReader::Insert_UseId_From_Other_Insert(u_string table, u_string sequence,
                                               u_string firstInsert, u_string fourthText) {
  std::string insert;
  std::string newId;
  Mount_Insert_UseId_From_Other_Insert(table, sequence, firstInsert, fourthText, insert, newId);
  if (insert.empty()) return -1;
  exec(u_string(insert + "; " + newId));
  if (!error.empty()) {
    // The caller reports it, with what it knows of the rows (as for every
    // other write of the reader); at its level here it would be said twice.
    LOGD("%s", error.c_str());
    return -1;
  }
  Read();
  return GetInt(0);
}

}  // namespace ZAVT
