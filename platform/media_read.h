#pragma once
// The media-read poll: whatever credential one of the platform's readers
// has ready, as one record.
#include <cstdint>

// One credential read by the platform.
struct tpMIDIA_READ {
  uint32_t low;    // the code's low half
  uint32_t high;   // its high half
  uint8_t type;    // the media type (media_types.h)
  uint8_t extra;   // for type 1: the byte after the rolling-code result area
  uint8_t hasMedia;
};

// When `media` has no credential yet, takes the first source that has one
// ready: the bar-code decoder, the XT remote decoder, the HT6P20 decoder,
// the rolling-code result area (a remote's frame or a keypad entry, type 1),
// then Wiegand channels 0 and 1. The source is cleared when taken; a code of
// 0 in both halves leaves the record without a credential. Runs on the
// decoder thread.
void MIDIA_ReadPoll(tpMIDIA_READ* media);
