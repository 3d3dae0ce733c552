/*
 * Only assembles SQL text: columns nome and doc with row "NEW." give coalesce(NEW.nome, ' ') || '
 * ' || coalesce(NEW.doc, ' ').
 */
#include "vantor-server/schema/search_keyword.h"

std::string SearchKeywordSql(std::span<const char* const> columns, const std::string& row) {
  std::string joined;
  for (const char* column : columns) {
    if (!joined.empty()) joined += " || ' ' || ";
    joined += "coalesce(" + row + column + ", ' ')";
  }
  return "sem_acentos(btrim(lower(" + joined + ")))";
}
