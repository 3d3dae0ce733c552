#pragma once
// Document types of a person, as the hub's user record carries them.
//
// The hub keeps the type as one character of the user text, between 0x04
// separators, so every number here is a printable ASCII digit: never the
// separator, never a NUL that would cut the text short.
//
//   text (letter case, accents and blanks around it ignored)   number
//   "" (no document)                                            '0'
//   "CPF"                                                       '1'
//   "RG"                                                        '2'
//   "CNH"                                                       '3'
//   "PASSAPORTE" (also "PASSPORT")                              '4'
//   "RNE", "RNM"                                                '5'
//   "CNPJ"                                                      '6'
//   "CTPS"                                                      '7'
//   any other text                                              '9'
#include <string>

unsigned char VANTOR_TIPO_Documento(const char* text);
unsigned char VANTOR_TIPO_Documento(const std::string& text);
