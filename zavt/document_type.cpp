/*
 * Trims a document type text and looks it up in a fixed table to get the digit that stands for it.
 */
#include "zavt/document_type.h"

#include "zavt/u_string.h"

namespace {

struct DocumentType {
  const char* text;
  unsigned char number;
};

constexpr DocumentType kTypes[] = {
    {"CPF", '1'},  {"RG", '2'},  {"CNH", '3'},  {"PASSAPORTE", '4'}, {"PASSPORT", '4'},
    {"RNE", '5'},  {"RNM", '5'}, {"CNPJ", '6'}, {"CTPS", '7'},
};

constexpr unsigned char kNone = '0';
constexpr unsigned char kOther = '9';

}  // namespace

unsigned char VANTOR_TIPO_Documento(const std::string& text) {
  u_string t(text);
  t.trim();
  if (t.empty()) return kNone;
  for (const auto& type : kTypes)
    if (t.CompareIgnoreUtf8(type.text)) return type.number;
  return kOther;
}

// Null becomes an empty text first, since a std::string cannot be built from a null pointer; the
// result is then '0'.
unsigned char VANTOR_TIPO_Documento(const char* text) {
  return VANTOR_TIPO_Documento(std::string(text != nullptr ? text : ""));
}
