#pragma once
// Media (credential) types: their numbers and names, the record in which the
// readers deliver one credential, and the button or key carried in it.
#include <cstdint>

// Media type numbers. Types 0 to 3 are remote controls.
enum : uint8_t {
  TIPO_MIDIA_HT = 0,
  TIPO_MIDIA_HCS = 1,
  TIPO_MIDIA_GG = 2,
  TIPO_MIDIA_ZAV_XT = 3,
  TIPO_MIDIA_W26 = 4,
  TIPO_MIDIA_BIO = 5,
  TIPO_MIDIA_INPUTS = 6,
  TIPO_MIDIA_W34 = 7,
  TIPO_MIDIA_TECLADO_K0833H = 8,
  TIPO_MIDIA_W26_NAO_EXISTE = 9,
  TIPO_MIDIA_W34_NAO_EXISTE = 10,
  TIPO_MIDIA_BARCODE = 11,
  TIPO_MIDIA_BIO2 = 12,
  TIPO_MIDIA_BARCODE_ROT = 13,
  TIPO_MIDIA_BIO3 = 15,
  TIPO_MIDIA_FACIAL = 16,
  TIPO_MIDIA_LPR = 17,
  TIPO_MIDIA_CACHE_VAZIA = 254,
  TIPO_MIDIA_SOMENTE_CADASTRO = 255,
};

// The registration-only type as an SQL literal, for the conditions that
// leave it out ("tipo<>" TIPO_MIDIA_SOMENTE_CADASTRO_SQL).
#define TIPO_MIDIA_SOMENTE_CADASTRO_SQL "255"
static_assert(TIPO_MIDIA_SOMENTE_CADASTRO == 255, "TIPO_MIDIA_SOMENTE_CADASTRO_SQL spells it");

// One credential as a reader delivers it: eight code bytes and the type, with
// no gap between them. What the code bytes mean depends on the type; a plate
// holds its seven characters in bytes 0 to 6. Where a type reads bytes 4 to 7
// as one 32-bit number, it is little-endian (byte 4 lowest), as the readers
// write it.
struct tpdado_midia {
  uint8_t code[8];
  uint8_t type;
};
static_assert(sizeof(tpdado_midia) == 9, "code bytes and type without gaps");

// The display name of a type, shown to users and written into the media
// tables ("TIPO DESCONHECIDO" for numbers without one). UTF-8.
const char* MIDIA_GetTypeName(unsigned int type);

// The code name of a type ("TIPO_MIDIA_W26"); "TIPO DESCONHECIDO" for
// negative numbers, 14 and every number other than 0-17, 254 and 255.
const char* MIDIA_GetTypeCode(int type);

// 1 for the remote-control types 0 to 3, else 0.
int MIDIA_IsRemoteControl(unsigned int type);

// The button pressed or key used, as the record's type carries it: 1 to 4
// for most types, 8 for an XT remote with neither button bit, a digit value
// for a keypad, 0 when the type has none. With `take` non-zero the button is
// removed from the record, so that the record names the credential alone.
// Some types also clear code bytes that never belong to the credential's
// identity (bytes 4 to 7 of HT, XT, W26 and biometric records), taking or not.
// `button` is always written (0 first); a null record leaves it 0.
void MIDIA_GetButton(tpdado_midia* media, uint32_t* button, int take);
