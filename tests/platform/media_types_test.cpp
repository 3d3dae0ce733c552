// Media type names, the button query and plates.
#include "platform/media_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/plate_decoder.h"

namespace {

// Names and codes are looked up separately and can differ: 254 and 255 have a code but no name.
TEST(MediaTypes, NamesAndCodes) {
  struct Case {
    int type;
    const char* name;
    const char* code;
  };
  // The accented literals are split after \x93 because the following "D" is itself a hex digit and
  // would be read as part of the escape.
  const Case cases[] = {
      {0, "CONTROLE REMOTO HT6P20", "TIPO_MIDIA_HT"},
      {3, "CONTROLE REMOTO", "TIPO_MIDIA_ZAV_XT"},
      {4, "RFID WIEGAND", "TIPO_MIDIA_W26"},
      {8, "SENHA", "TIPO_MIDIA_TECLADO_K0833H"},
      // UTF-8 in memory, like every text; a LATIN1 database stores the 0xD3.
      {11,
       "C\xC3\x93"
       "DIGO DE BARRAS",
       "TIPO_MIDIA_BARCODE"},
      {13,
       "C\xC3\x93"
       "DIGO DE BARRAS ROTATIVO",
       "TIPO_MIDIA_BARCODE_ROT"},
      {14, "TIPO DESCONHECIDO", "TIPO DESCONHECIDO"},
      {17, "LEITOR DE PLACA", "TIPO_MIDIA_LPR"},
      {18, "TIPO DESCONHECIDO", "TIPO DESCONHECIDO"},
      {254, "TIPO DESCONHECIDO", "TIPO_MIDIA_CACHE_VAZIA"},
      {255, "TIPO DESCONHECIDO", "TIPO_MIDIA_SOMENTE_CADASTRO"},
      {256, "TIPO DESCONHECIDO", "TIPO DESCONHECIDO"},
      {-1, "TIPO DESCONHECIDO", "TIPO DESCONHECIDO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The full value counts, not its low byte: cut to eight bits, 256 would pass for type 0 and -1
    // for type 255.
    EXPECT_STREQ(MIDIA_GetTypeName(static_cast<unsigned>(c.type)), c.name);
    EXPECT_STREQ(MIDIA_GetTypeCode(c.type), c.code);
  }
  for (unsigned t = 0; t < 20; ++t) EXPECT_EQ(MIDIA_IsRemoteControl(t), t <= 3 ? 1 : 0) << t;
}

// Code bytes that are not listed stay 0, and any beyond the eighth are ignored, so short lists in
// the tables describe complete records.
tpdado_midia record(uint8_t type, std::vector<uint8_t> code) {
  tpdado_midia m{};
  for (size_t i = 0; i < code.size() && i < 8; ++i) m.code[i] = code[i];
  m.type = type;
  return m;
}

// Where the button sits depends on the media type. Taking it clears its bits or bytes, so that the
// same medium gives the same code whichever button was pressed. Some types also clear unused bytes
// when the button is only read.
TEST(MediaTypes, ButtonByTypeAndWhatTakingLeaves) {
  struct Case {
    const char* what;
    tpdado_midia in;
    int take;
    uint32_t button;
    tpdado_midia out;
  };
  // The HCS rows fix the order of the tests on byte 3. Both top bits (0xC0) or bit 4 give 3, then
  // bit 7 gives 4, then bit 5 gives 2, and everything else gives 1. So 0xA0, with bits 7 and 5, is
  // 4, and 0x60, with bits 6 and 5, is 2. Taking clears the upper half: 0xC7 becomes 0x07.
  const Case cases[] = {
      {"HT, both bits, taken", record(0, {1, 2, 0xC5, 4, 9, 9, 9, 9}), 1, 4,
       record(0, {1, 2, 0x05, 4, 0, 0, 0, 0})},
      {"HT, bits 10, kept", record(0, {0, 0, 0x85, 0, 9, 9, 9, 9}), 0, 2,
       record(0, {0, 0, 0x85, 0, 0, 0, 0, 0})},
      {"HT, no bit", record(0, {0, 0, 0x05}), 1, 0, record(0, {0, 0, 0x05})},
      {"XT, no bit is button 8", record(3, {0, 0, 0x05}), 1, 8, record(3, {0, 0, 0x05})},
      {"XT, bits 01", record(3, {0, 0, 0x45}), 1, 1, record(3, {0, 0, 0x05})},
      {"HCS 0xC0", record(1, {0, 0, 0, 0xC7}), 1, 3, record(1, {0, 0, 0, 0x07})},
      {"HCS 0x10", record(1, {0, 0, 0, 0x17}), 0, 3, record(1, {0, 0, 0, 0x17})},
      {"HCS bit 7", record(1, {0, 0, 0, 0xA0}), 1, 4, record(1, {})},
      {"HCS bit 5", record(1, {0, 0, 0, 0x60}), 1, 2, record(1, {})},
      {"HCS bit 6", record(1, {0, 0, 0, 0x40}), 1, 1, record(1, {})},
      {"HCS none", record(1, {0, 0, 0, 0x03}), 1, 1, record(1, {0, 0, 0, 0x03})},
      {"W26 reader 2", record(4, {1, 2, 3, 0x40, 9, 9, 9, 9}), 1, 2, record(4, {1, 2, 3})},
      {"W26 no marker", record(4, {1, 2, 3, 0x00, 9}), 0, 0, record(4, {1, 2, 3})},
      {"biometric 2", record(12, {5, 0, 0, 2, 9}), 1, 2, record(12, {5})},
      {"biometric 7 is none", record(15, {5, 0, 0, 7}), 0, 0, record(15, {5, 0, 0, 7})},
      {"W34 low bits 3", record(7, {1, 0, 0, 0, 0x0B, 1}), 1, 4, record(7, {1})},
      {"W34 low bits 0, kept", record(7, {1, 0, 0, 0, 0x04}), 0, 1, record(7, {1, 0, 0, 0, 0x04})},
      {"keypad digit", record(8, {1, 0, 0, '7'}), 1, 7, record(8, {1})},
      {"keypad no digit, still cleared", record(8, {1, 0, 0, 'x'}), 1, 0, record(8, {1})},
      {"keypad long entry", record(8, {1, 0, 0, '7', 0, 12, 0xFF, 0xFF}), 1, 12,
       record(8, {1, 0, 0, '7', 0, 0, 0xFF, 0xFF})},
      {"barcode 3", record(11, {1, 0, 0, 0, 3}), 1, 3, record(11, {1})},
      {"barcode 9 is none", record(11, {1, 0, 0, 0, 9}), 0, 0, record(11, {1, 0, 0, 0, 9})},
      {"plate, always cleared", record(17, {'A', 'B', 'C', '1', '2', '3', '4', 2}), 0, 2,
       record(17, {'A', 'B', 'C', '1', '2', '3', '4', 0})},
      {"inputs have none", record(6, {1, 2, 3, 4, 5, 6, 7, 8}), 1, 0,
       record(6, {1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tpdado_midia m = c.in;
    // The preset value shows that the button is written in every case, also when there is none.
    uint32_t button = 0xDEAD;
    MIDIA_GetButton(&m, &button, c.take);
    EXPECT_EQ(button, c.button);
    // The whole record is compared, so a change to a byte outside the button is caught too.
    EXPECT_EQ(std::memcmp(&m, &c.out, sizeof m), 0);
  }
  uint32_t button = 0xDEAD;
  MIDIA_GetButton(nullptr, &button, 1);
  EXPECT_EQ(button, 0u);
}

TEST(MediaTypes, Plates) {
  struct Case {
    const char* text;
    const char* plate;  // null: not a plate
  };
  // Once blanks are dropped and letters raised, a plate is three letters, a digit, a letter or
  // digit, and two digits. Other separators are not dropped, so "ABC-1234" is refused.
  const Case cases[] = {
      {"abc 1d23", "ABC1D23"},  // Mercosul form, blanks and case mended
      {"ABC1234", "ABC1234"},   // older form
      {"  x y z 9 8 7 6 ", "XYZ9876"},
      {"AB12345", nullptr},   // two letters
      {"ABC12345", nullptr},  // eight characters
      {"ABC12D4", nullptr},   // a letter in sixth place
      {"ABC-1234", nullptr},
      {"\xC3\x81"
       "BC1234",
       nullptr},  // only ASCII letters
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Filled with other data so that both a refused text's lack of effect and an accepted one's
    // full overwrite can be seen.
    tpdado_midia m = record(4, {9, 9, 9, 9, 9, 9, 9, 9});
    const tpdado_midia before = m;
    // The result is true on failure, the reverse of the usual sense.
    bool failed = ZAVT::decoder::Plate_ConvertToMediaData(c.text, &m);
    if (c.plate == nullptr) {
      EXPECT_TRUE(failed);
      EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0) << "a refused text leaves the record";
    } else {
      EXPECT_FALSE(failed);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.code), 7), c.plate);
      // The eighth byte held 9 before and must be cleared, because MIDIA_GetButton reads a plate's
      // button from it.
      EXPECT_EQ(m.code[7], 0);
      EXPECT_EQ(m.type, 17);
    }
  }
  tpdado_midia m{};
  EXPECT_TRUE(ZAVT::decoder::Plate_ConvertToMediaData(nullptr, &m));
  EXPECT_TRUE(ZAVT::decoder::Plate_ConvertToMediaData("ABC1234", nullptr));
}

}  // namespace
