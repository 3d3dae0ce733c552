#pragma once
// The card-dispenser kiosk: a device of its own on the hub's network,
// reached on its TCP port (kKioskPort unless the kiosk address names one:
// "<host>" or "<host>:<port>"), not through the hub handle.
//
// Requests and answers are frames: 0x02, the text, 0x03. The kiosk answers
// "EMITIR" with a frame "CARD: <number>" once it has issued a card; it does
// not answer "EJETAR".
#include "hub-sdk/kordex_sdk_types.h"

// Connecting may take this long (real time), and so may the answer.
inline constexpr int KORDEX_SDK_KIOSK_CONNECT_TIMEOUT_MS = 10000;
inline constexpr int KORDEX_SDK_KIOSK_REPLY_TIMEOUT_MS = 10000;
// Longest frame text the kiosk's answer is read for; a longer one is dropped.
inline constexpr int KORDEX_SDK_KIOSK_FRAME_MAX = 100;
// Room of the card number KORDEX_SDK_TOTEM_EmitirCartao writes.
inline constexpr int KORDEX_SDK_KIOSK_CARD_SIZE = KORDEX_SDK_KIOSK_FRAME_MAX;

// Ejects the card in the kiosk's mouth: 0 once the request went out; 1 when
// the kiosk cannot be reached (the reason in the error text). `out` becomes
// 0. The handle is not used.
KORDEX_SDK_RESULT KORDEX_SDK_TOTEM_EjetarCartao(cKORDEX_CMD* handle, const char* kioskAddress,
                                                char* errorText, int* out);
// Issues a card: 0 with its number in `card` (KORDEX_SDK_KIOSK_CARD_SIZE
// bytes); 1 when the kiosk cannot be reached or gives no card frame within
// KORDEX_SDK_KIOSK_REPLY_TIMEOUT_MS.
KORDEX_SDK_RESULT KORDEX_SDK_TOTEM_EmitirCartao(cKORDEX_CMD* handle, const char* kioskAddress,
                                                char* card, char* errorText, int* out);
