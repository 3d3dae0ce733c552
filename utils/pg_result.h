#pragma once
// PgResult: a PostgreSQL result owned by one scope.
//
// The executors of cBD hand their results to the caller, who must free each
// one on every way out of the function. A function with many exits (a pass
// that stops on a lost hub, a refused row or a failed mark) then repeats the
// same clean-up before each return, and one forgotten exit leaks the result.
// Held in a PgResult, the result is freed when the holder goes out of scope,
// whichever way that happens; reading it goes through get().
#include <libpq-fe.h>

#include <utility>

namespace vantor::db {

// Whether a statement ran: a command, or a query with its rows (none
// included). False for no result at all.
inline bool Succeeded(const pg_result* result) {
  if (result == nullptr) return false;
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* result) noexcept : result_(result) {}
  ~PgResult() { reset(); }

  PgResult(PgResult&& other) noexcept : result_(other.release()) {}
  PgResult& operator=(PgResult&& other) noexcept {
    reset(other.release());
    return *this;
  }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  pg_result* get() const noexcept { return result_; }
  explicit operator bool() const noexcept { return result_ != nullptr; }

  // The slot an executor hands its result over through, as in
  // `db.exec2(text, result.slot())`: the result held until then is freed
  // first, so one holder serves a loop of statements.
  pg_result** slot() noexcept {
    reset();
    return &result_;
  }

  // Gives the result up to the caller, who frees it.
  pg_result* release() noexcept { return std::exchange(result_, nullptr); }

  // Frees the result held and holds `result` instead.
  void reset(pg_result* result = nullptr) noexcept {
    pg_result* old = std::exchange(result_, result);
    if (old != nullptr && old != result) PQclear(old);
  }

 private:
  pg_result* result_ = nullptr;
};

}  // namespace vantor::db
