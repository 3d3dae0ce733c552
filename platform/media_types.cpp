#include "platform/media_types.h"

#include <cstddef>

namespace {

constexpr const char* kUnknown = "TIPO DESCONHECIDO";

struct TypeNames {
  const char* code;
  const char* display;
};

// Indexed by type number, 0 to 17.
constexpr TypeNames kNames[] = {
    {"TIPO_MIDIA_HT", "CONTROLE REMOTO HT6P20"},
    {"TIPO_MIDIA_HCS", "CONTROLE REMOTO"},
    {"TIPO_MIDIA_GG", "CONTROLE REMOTO GG"},
    {"TIPO_MIDIA_ZAV_XT", "CONTROLE REMOTO"},
    {"TIPO_MIDIA_W26", "RFID WIEGAND"},
    {"TIPO_MIDIA_BIO", "BIOMETRIA"},
    {"TIPO_MIDIA_INPUTS", "TIPO_MIDIA_INPUTS"},
    {"TIPO_MIDIA_W34", "RFID WIEGAND"},
    {"TIPO_MIDIA_TECLADO_K0833H", "SENHA"},
    {"TIPO_MIDIA_W26_NAO_EXISTE", "RFID NAO EXISTE"},
    {"TIPO_MIDIA_W34_NAO_EXISTE", "RFID NAO EXISTE"},
    {"TIPO_MIDIA_BARCODE", "CÓDIGO DE BARRAS"},
    {"TIPO_MIDIA_BIO2", "BIOMETRIA"},
    {"TIPO_MIDIA_BARCODE_ROT", "CÓDIGO DE BARRAS ROTATIVO"},
    {kUnknown, kUnknown},  // 14: never given out
    {"TIPO_MIDIA_BIO3", "BIOMETRIA"},
    {"TIPO_MIDIA_FACIAL", "FACIAL"},
    {"TIPO_MIDIA_LPR", "LEITOR DE PLACA"},
};
constexpr size_t kNamed = sizeof kNames / sizeof kNames[0];

// Bytes 4 to 7 of the record as one number, byte 4 lowest.
uint32_t high32(const tpdado_midia& m) {
  return static_cast<uint32_t>(m.code[4]) | static_cast<uint32_t>(m.code[5]) << 8 |
         static_cast<uint32_t>(m.code[6]) << 16 | static_cast<uint32_t>(m.code[7]) << 24;
}

void clearHigh32(tpdado_midia& m) { m.code[4] = m.code[5] = m.code[6] = m.code[7] = 0; }

// HT and XT remotes: the top two bits of code byte 2. With neither bit set an
// XT remote reports button 8 and an HT remote none.
uint32_t remoteButton(tpdado_midia& m, int take, uint32_t neither) {
  static constexpr uint32_t kByBits[4] = {0, 1, 2, 4};  // bits 00, 01, 10, 11
  uint32_t bits = m.code[2] >> 6;
  uint32_t button = bits == 0 ? neither : kByBits[bits];
  if (take != 0) m.code[2] &= 0x3F;
  clearHigh32(m);
  return button;
}

// HCS rolling-code remotes: the top nibble of code byte 3. 0xC0 and 0x10
// are button 3; otherwise bit 7 is button 4, bit 5 button 2, and bit 6 or no
// bit at all button 1.
uint32_t hcsButton(tpdado_midia& m, int take) {
  uint8_t nibble = m.code[3] & 0xF0;
  uint32_t button = 1;
  if (nibble == 0xC0 || nibble == 0x10) {
    button = 3;
  } else if ((nibble & 0x80) != 0) {
    button = 4;
  } else if ((nibble & 0x20) != 0) {
    button = 2;
  }
  if (take != 0) m.code[3] &= 0x0F;
  return button;
}

// Wiegand 26: the reader's marker bits 7, 6 and 5 of code byte 3.
uint32_t w26Button(tpdado_midia& m, int take) {
  clearHigh32(m);
  uint8_t b = m.code[3];
  uint32_t button = (b & 0x80) != 0 ? 1 : (b & 0x40) != 0 ? 2 : (b & 0x20) != 0 ? 3 : 0;
  if (take != 0) m.code[3] = 0;
  return button;
}

uint32_t biometricButton(tpdado_midia& m, int take) {
  clearHigh32(m);
  uint32_t button = m.code[3] == 1 || m.code[3] == 2 ? m.code[3] : 0;
  if (take != 0) m.code[3] = 0;
  return button;
}

// Keypad: a digit character in code byte 3, or, on records whose bytes 6 and
// 7 are both 0xFF, the value of byte 5.
uint32_t keypadButton(tpdado_midia& m, int take) {
  if (m.code[6] == 0xFF && m.code[7] == 0xFF) {
    uint32_t button = m.code[5];
    if (take != 0) m.code[5] = 0;
    return button;
  }
  uint8_t c = m.code[3];
  uint32_t button = c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0') : 0;
  if (take != 0) m.code[3] = 0;
  return button;
}

}  // namespace

const char* MIDIA_GetTypeName(unsigned int type) {
  return type < kNamed ? kNames[type].display : kUnknown;
}

const char* MIDIA_GetTypeCode(int type) {
  if (type >= 0 && static_cast<size_t>(type) < kNamed) return kNames[type].code;
  if (type == TIPO_MIDIA_CACHE_VAZIA) return "TIPO_MIDIA_CACHE_VAZIA";
  if (type == TIPO_MIDIA_SOMENTE_CADASTRO) return "TIPO_MIDIA_SOMENTE_CADASTRO";
  return kUnknown;
}

int MIDIA_IsRemoteControl(unsigned int type) { return type <= TIPO_MIDIA_ZAV_XT ? 1 : 0; }

void MIDIA_GetButton(tpdado_midia* media, uint32_t* button, int take) {
  uint32_t found = 0;
  if (media != nullptr) {
    tpdado_midia& m = *media;
    switch (m.type) {
      case TIPO_MIDIA_HT:
        found = remoteButton(m, take, 0);
        break;
      case TIPO_MIDIA_ZAV_XT:
        found = remoteButton(m, take, 8);
        break;
      case TIPO_MIDIA_HCS:
        found = hcsButton(m, take);
        break;
      case TIPO_MIDIA_W26:
        found = w26Button(m, take);
        break;
      case TIPO_MIDIA_BIO:
      case TIPO_MIDIA_BIO2:
      case TIPO_MIDIA_BIO3:
        found = biometricButton(m, take);
        break;
      case TIPO_MIDIA_W34:
        // The low two bits of the 32-bit number name one of four buttons.
        found = (high32(m) & 3u) + 1;
        if (take != 0) clearHigh32(m);
        break;
      case TIPO_MIDIA_TECLADO_K0833H:
        found = keypadButton(m, take);
        break;
      case TIPO_MIDIA_BARCODE: {
        uint32_t n = high32(m);
        found = n >= 1 && n <= 4 ? n : 0;
        if (take != 0) clearHigh32(m);
        break;
      }
      case TIPO_MIDIA_LPR:
        found = m.code[7];
        m.code[7] = 0;
        break;
      default:
        break;
    }
  }
  if (button != nullptr) *button = found;
}
