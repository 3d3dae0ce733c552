/*
 * Sorts a failed statement's SQLSTATE into outcomes by exact comparison with short code lists. The
 * classes overlap: 42P07 satisfies both already-exists predicates, and 42P01 both missing-object
 * ones.
 */
#include "utils/sql_state.h"

#include <algorithm>
#include <initializer_list>

namespace vantor::db {
namespace {

bool oneOf(std::string_view state, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), state) != codes.end();
}

}  // namespace

bool IsAlreadyExists(std::string_view sqlState) {
  return oneOf(sqlState, {"42P07", "42710", "42701"});
}

bool IsRelationAlreadyExists(std::string_view sqlState) { return oneOf(sqlState, {"42P07"}); }

bool IsUndefinedTable(std::string_view sqlState) { return oneOf(sqlState, {"42P01"}); }

bool IsDoesNotExist(std::string_view sqlState) {
  return oneOf(sqlState, {"42P01", "42703", "42704", "42883"});
}

bool IsEncodingError(std::string_view sqlState) { return oneOf(sqlState, {"22P05", "22021"}); }

bool IsDataException(std::string_view sqlState) {
  // An empty or cut-off state fails the length test; 22021 passes here and in IsEncodingError too.
  return sqlState.size() == 5 && sqlState.substr(0, 2) == "22";
}

}  // namespace vantor::db
