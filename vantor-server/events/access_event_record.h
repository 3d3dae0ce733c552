#pragma once
// tpVantorEvento: one access event as its side effects see it. Two roads
// build it: the presence step of a stored event and the hub's live event
// callback; the occupancy step reads its type, credential id, time and
// location. A plain record that owns no memory.
#include <cstddef>
#include <cstdint>

#include "zavt/rtc_time_record.h"

// The location keeps at most this many characters (UTF-8, so up to four
// bytes each).
inline constexpr size_t kAccessEventLocationChars = 254;

struct tpVantorEvento {
  uint8_t midia_tipo;       // credential type
  uint32_t midia_ns32_0;    // credential number, low word
  uint32_t midia_ns32_1;    // high word
  uint32_t midia_id;        // tblmidias.id; 0 for a credential the database lacks
  char pessoa_marca;        // a blank for a credential the database lacks
  char pessoa_nome[64];     // UTF-8
  char pessoa_info[64];     // UTF-8
  RTCTime datahora;         // when the event happened
  uint32_t seq;             // number of the record within its builder
  // Copies of values of the hub's event text, by their position in it, for
  // the builders' own use.
  uint16_t hub_campo1;
  int32_t hub_campo19;
  int32_t hub_campo20;
  int8_t hub_campo18;
  uint8_t tipo;             // the hub's event code
  uint8_t midia_tipo2;      // second copies of the credential's type and number
  uint32_t midia_ns32_1b;
  uint32_t midia_ns32_0b;
  uint16_t hub_campo8;
  int8_t hub_campo9;
  int8_t hub_campo10;
  char local[kAccessEventLocationChars * 4 + 1];  // location, zero-terminated UTF-8
};

// Copies `text` into the record's location, cut to its whole characters.
void SetAccessEventLocation(tpVantorEvento& event, const char* text);
