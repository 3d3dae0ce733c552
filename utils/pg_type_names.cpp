/*
 * Looks up PostgreSQL column types by OID in one static table and reads boolean cells from their
 * text. Membership in the table answers IsKnownType, while a non-empty name goes into the message
 * of UnsupportedTypeText. CellIsTrue works on the text alone.
 */
#include "utils/pg_type_names.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace vantor::db {
namespace {

// Known types: an empty name means the conversions handle the type.
const std::map<uint32_t, const char*>& knownTypes() {
  static const std::map<uint32_t, const char*> types = {
      {16, ""},           {17, "BYTEAOID"},     {18, ""},           {19, "NAMEOID"},
      {20, ""},           {21, ""},             {22, "INT2VECTOROID"}, {23, ""},
      {24, "REGPROCOID"}, {25, ""},             {26, "OIDOID"},     {27, "TIDOID"},
      {28, "XIDOID"},     {29, "CIDOID"},       {30, "OIDVECTOROID"}, {600, "POINTOID"},
      {601, "LSEGOID"},   {602, "PATHOID"},     {603, "BOXOID"},    {604, "POLYGONOID"},
      {628, "LINEOID"},   {650, "CIDROID"},     {700, ""},          {701, ""},
      {702, "ABSTIMEOID"}, {703, "RELTIMEOID"}, {704, "TINTERVALOID"}, {705, "UNKNOWNOID"},
      {718, "CIRCLEOID"}, {790, "CASHOID"},     {869, "INETOID"},   {1042, ""},
      {1043, ""},         {1082, "DATEOID"},    {1083, "TIMEOID"},  {1114, ""},
      {1184, ""},         {1186, "INTERVALOID"}, {1266, "TIMETZOID"}, {1560, "ZPBITOID"},
      {1562, "VARBITOID"}, {1700, "NUMERICOID"},
  };
  return types;
}

}  // namespace

std::string UnsupportedTypeText(uint32_t oid) {
  auto it = knownTypes().find(oid);
  // A handled type has an empty name and so gets the same word as a missing one: 23 gives
  // "DESCONHECIDO", 1082 gives "DATEOID".
  const char* name = it != knownTypes().end() && it->second[0] != '\0' ? it->second
                                                                       : "DESCONHECIDO";
  return std::string("ZAVT PGBD NAO SUPORTADO: ") + name;
}

bool IsKnownType(uint32_t oid) { return knownTypes().count(oid) != 0; }

bool CellIsTrue(std::string_view text) {
  std::string t;
  for (char c : text) {
    // Blanks are dropped everywhere, inner ones included. The cast matters because isspace is
    // undefined for negative char values.
    if (!std::isspace(static_cast<unsigned char>(c)))
      t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (t.empty()) return false;
  if (t == "t" || t == "true" || t == "y" || t == "yes" || t == "on") return true;
  // strtoll stops at the first non-digit, so "1.9" is true and "0.5" false; a lone sign gives 0,
  // hence false.
  if (t[0] == '-' || t[0] == '+' || std::isdigit(static_cast<unsigned char>(t[0])))
    return std::strtoll(t.c_str(), nullptr, 10) > 0;
  return false;
}

}  // namespace vantor::db
