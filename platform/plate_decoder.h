#pragma once
// Vehicle plates as credentials of type 17 (plate reader).
#include "platform/media_types.h"

namespace ZAVT::decoder {

// Checks `text` as a Brazilian vehicle plate and fills `media` with it. The
// text is trimmed, every blank inside is removed and it is upper-cased; it
// must then be seven characters: three letters, a digit, a letter or digit,
// two digits (the older form with four digits and the Mercosul form with a
// letter in fifth place). Code bytes 0 to 6 take the characters, byte 7
// becomes 0 and the type 17.
//
// Mind the sense: false means converted. true means the text is no plate (or
// an argument is null), and the record is left as it was.
bool Plate_ConvertToMediaData(const char* text, tpdado_midia* media);

}  // namespace ZAVT::decoder
