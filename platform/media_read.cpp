/*
 * Moves one finished reading from the decoders into the caller's record. The sources are asked in
 * a fixed order, and the first with a result ends the search; the others keep theirs for a later
 * poll. Taking a reading clears its decoder's ready mark, so it is not delivered twice.
 */
#include "platform/media_read.h"

#include "platform/barcode_decoder.h"
#include "platform/media_types.h"
#include "platform/rf_decoders.h"
#include "platform/wiegand_decoder.h"

namespace {

// Code byte 3 of a 26-bit card names the channel it came from.
constexpr uint32_t kW26Channel0 = 0x80u << 24;
constexpr uint32_t kW26Channel1 = 0x40u << 24;
constexpr uint32_t kW26CardMask = 0xFFFFFF;

uint32_t littleEndian(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void take(tpMIDIA_READ* media, uint32_t low, uint32_t high, uint8_t type, uint8_t extra = 0) {
  media->low = low;
  media->high = high;
  media->type = type;
  media->extra = extra;
  media->hasMedia = 1;
}

bool takePulse(tpDECODER_PULSE& d, tpMIDIA_READ* media) {
  if (!(d.flags & DECODER_FLAG_READY)) return false;
  take(media, d.shift, 0, d.mediaType);
  d.flags &= static_cast<uint8_t>(~DECODER_FLAG_READY);
  return true;
}

bool takeRollingCode(tpMIDIA_READ* media) {
  tpDECODER_HCS& d = DECODER_HCS;
  if (!(d.flags & DECODER_FLAG_READY)) return false;
  // The first four frame bytes form the high half, the next four the low half; bytes 01 02 03 04
  // read as 0x04030201.
  take(media, littleEndian(d.frame + 4), littleEndian(d.frame), TIPO_MIDIA_HCS, d.marker);
  d.flags &= static_cast<uint8_t>(~DECODER_FLAG_READY);
  return true;
}

// A W26 card leaves the top byte free for the channel: 0x123456 on channel 1 becomes 0x40123456. A
// W34 card passes its data whole, so the channel goes into the high half.
bool takeWiegand(int channel, tpMIDIA_READ* media) {
  tpWIEGAND_CHANNEL& c = DECODER_WIEGAND[channel];
  if (c.result == WIEGAND_RESULT_W26)
    take(media, (c.data & kW26CardMask) | (channel == 0 ? kW26Channel0 : kW26Channel1), 0, TIPO_MIDIA_W26);
  else if (c.result == WIEGAND_RESULT_W34)
    take(media, c.data, channel == 0 ? 0 : 1, TIPO_MIDIA_W34);
  else
    return false;
  c.result = WIEGAND_RESULT_NONE;
  return true;
}

}  // namespace

void MIDIA_ReadPoll(tpMIDIA_READ* media) {
  // A record still marked full is left alone until its owner clears `hasMedia`.
  if (media == nullptr || media->hasMedia) return;
  const bool taken = DECODER_BARCODE_Hook(media) == 0 || takePulse(DECODER_XT, media) ||
                     takePulse(DECODER_HT6P20, media) || takeRollingCode(media) ||
                     takeWiegand(0, media) || takeWiegand(1, media);
  // An all-zero reading is dropped.
  if (taken && media->low == 0 && media->high == 0) media->hasMedia = 0;
}
