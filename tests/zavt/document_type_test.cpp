/*
 * Checks that VANTOR_TIPO_Documento maps a document's name to one digit character, through both
 * its const char* and std::string forms. Blank or null gives '0', an unlisted name '9'; case and
 * outer blanks do not matter.
 */
#include "zavt/document_type.h"

#include <gtest/gtest.h>

namespace {

TEST(DocumentType, TextsGiveTheirNumber) {
  const struct {
    const char* text;
    unsigned char number;
  } cases[] = {
      {"CPF", '1'},        {"cpf", '1'},         {"  Cpf \t", '1'},   {"RG", '2'},
      {"CNH", '3'},        {"Passaporte", '4'},  {"PASSPORT", '4'},   {"RNE", '5'},
      {"rnm", '5'},        {"CNPJ", '6'},        {"CTPS", '7'},       {"", '0'},
      {"   ", '0'},        {"Carteira", '9'},    {"CPF2", '9'},       {"c\xc3\xa9pf", '9'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VANTOR_TIPO_Documento(c.text), c.number);
    EXPECT_EQ(VANTOR_TIPO_Documento(std::string(c.text)), c.number);
  }
  // The cast selects the pointer overload, which must take null as blank.
  EXPECT_EQ(VANTOR_TIPO_Documento(static_cast<const char*>(nullptr)), '0');
}

TEST(DocumentType, EveryNumberIsSafeInsideTheHubUserText) {
  // The hub's user text separates its fields with 0x04 and ends at NUL.
  for (const char* text : {"", "CPF", "RG", "CNH", "PASSAPORTE", "RNE", "CNPJ", "CTPS", "x", "\x04"}) {
    unsigned char n = VANTOR_TIPO_Documento(text);
    // Digits are 0x30 to 0x39, so neither 0x04 nor NUL can appear.
    EXPECT_GE(n, '0');
    EXPECT_LE(n, '9');
  }
}

}  // namespace
