#pragma once
// The hub's event channel: one TCP connection per process to the event port
// of the registered hub (frames: zavt/hub_wire_format.h), the decoding of
// each event text into tpKORDEX_SDK_VANTOR_EVENT, and the callback that
// receives the decoded events.
//
// The channel exists once per process: the first handle that registers a
// callback gets its two threads (tkEventos reads the events and calls the
// callback; tkWDT sends the keep-alive after silence); later registrations,
// for any handle, change nothing. The threads are detached; tkEventos ends
// when the handle's controller is stopped, tkWDT lives as long as the
// process. The registered handle must live as long as the process too.
#include <cstddef>
#include <cstdint>

#include "hub-sdk/kordex_sdk_types.h"

// Room of the record's texts, terminating zero included.
inline constexpr size_t KORDEX_SDK_EVENT_DESC_SIZE = 512;
inline constexpr size_t KORDEX_SDK_EVENT_CODE_SIZE = 4096;
// The extra text of the channel's own record: as large as a frame's text.
inline constexpr size_t KORDEX_SDK_EVENT_EXTRA_SIZE = 4096;
inline constexpr int KORDEX_SDK_EVENT_VALUES = 33;

// One hub event as the callback receives it (by value). The three texts
// point into buffers of whoever decoded the event (for the callback: the
// event thread's, valid during the call); UTF-8. Numbers are the hub's,
// stored with the field's width. Which piece of the event text fills each
// field depends on the type: access events (EVENT_GROUP_Access, and 18, 28,
// 247) and biometric captures (4) carry data; a capture error (5) only its
// type.
struct tpKORDEX_SDK_VANTOR_EVENT {
  uint8_t type;               // piece 2
  uint16_t event_number;      // piece 1
  char* extra;                // access: piece 21, capture: piece 12; " " when absent
  uint8_t module1;            // access: piece 8, capture: piece 3
  uint8_t module2;            // access: piece 9
  uint8_t module3;            // access: piece 10
  uint8_t module4;            // access: piece 18
  uint32_t id1;               // access: piece 19
  uint32_t id2;               // access: piece 20
  uint8_t day, month;         // access: pieces 11, 12; capture: 5, 6
  uint16_t year;              // access: 13; capture: 7
  uint8_t hour, minute, second;  // access: 14 to 16; capture: 8 to 10
  char* description;          // access: piece 17 (the location), KORDEX_SDK_EVENT_DESC_SIZE
  uint8_t code_class;         // 1 cards and tags, 2 biometric, 0 keypad codes, 3, 5, ...
  uint16_t template_position; // capture: low 16 bits of piece 4
  char* code_text;            // the medium's printed code, or the template as hex bytes;
                              // KORDEX_SDK_EVENT_CODE_SIZE
  uint8_t media_type;         // access: piece 3; capture: 5
  uint32_t media_number_b;    // access: piece 5
  uint32_t media_number_a;    // access: piece 4
  int32_t values[KORDEX_SDK_EVENT_VALUES];  // access: the numbers of piece 22 (';')
  uint32_t code_number;       // access: piece 5; capture: piece 4
  uint32_t code_number2;      // access: piece 4; capture: 0
  uint8_t code_media_type;    // access: piece 3; capture: 5
};

// Registers the callback for `handle`: the first call in the process clears
// the handle's callback, starts the event tasks for it, then stores the
// callback. Later calls do nothing. The callback's user data is the
// handle's callbackUserData (set it before). Null.
void* KORDEX_SDK_EventRegCallBackRoutine(cKORDEX_CMD* handle,
                                         KORDEX_SDK_EventCallBackRoutine callback);

// Creates the close and ping timers and starts tkEventos for `handle` and
// tkWDT, detached.
void StartEventTasks(cKORDEX_CMD* handle);
// The channel's reader: connects to the handle's hub (bare host) at its
// event port, retrying every 5 s, and hands every frame to TrataEvento.
void tkEventos(cKORDEX_CMD* handle);
// The keep-alive: every 2 s, when the ping timer has run out, reloads it and
// sends the keep-alive on the event connection, if there is one.
void tkWDT();

// Decodes one event text (changed in place) into `event`; with
// `decodeOnly` false and a handle with a callback, delivers it.
// `extraSize` is the room of event->extra.
void TrataEvento(cKORDEX_CMD* handle, char* text, tpKORDEX_SDK_VANTOR_EVENT* event,
                 bool decodeOnly, size_t extraSize);

// Decodes one event text without delivering it; the text is changed. The
// record's texts must point to buffers: extra at least as long as the text
// (terminating zero included), description KORDEX_SDK_EVENT_DESC_SIZE, code
// text KORDEX_SDK_EVENT_CODE_SIZE. Null.
void* KORDEX_SDK_EventDecode(cKORDEX_CMD* handle, char* text, tpKORDEX_SDK_VANTOR_EVENT* event);

// 0 while the event channel is connected, 1 otherwise.
int KORDEX_SDK_Events_Connected();

// What the channel has done, for the operator's and the tests' eyes: passes
// of tkWDT, keep-alives sent, connections made.
struct KORDEX_SDK_EVENT_COUNTERS {
  uint64_t watchdogPasses = 0;
  uint64_t keepAlivesSent = 0;
  uint64_t connections = 0;
};
KORDEX_SDK_EVENT_COUNTERS KORDEX_SDK_EventCounters();
