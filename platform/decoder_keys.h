#pragma once
// The installation's keys of the credential decoders, kept as settings:
//   keeloq_manufacturer_key  16 hex digits: the 64-bit manufacturer key from
//                            which each rolling-code remote's own key derives
//   midia_barcode_key        20 hex digits: the 10-byte Skip32 key with which
//                            the installation's bar codes were made
//   remote_code_key_1,       20 hex digits each: the Skip32 keys of the typed
//   remote_code_key_2        remote-control codes (the first also for the
//                            marked codes)
//   remote_code_mask_key     8 hex digits: the 32-bit mask a marked remote
//                            code's number is combined with
//   hub_dbconn_key           32 hex digits: the AES-128 key under which the
//                            hubs encipher their database connection details
// All are secrets (the settings never log or print them, and neither does
// anything here). Unset, the decoders that need a key read no such
// credential; a value that is set but malformed stops start-up.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "zavt/skip32.h"

using tpSkip32Key = std::array<uint8_t, kSkip32KeyBytes>;

// The manufacturer key; nullopt when it is unset or malformed (said once in
// the log, naming the setting, until it reads well again).
std::optional<uint64_t> DECODER_KeeLoqManufacturerKey();

// The bar-code key, shared with the hub SDK's offline check of typed codes;
// nullopt when unset or malformed (logged as above).
std::optional<tpSkip32Key> MIDIA_BARCODE_KEY();

// The remote-control keys (`which` 1 or 2) and the mask of the typed codes;
// nullopt when unset or malformed (logged as above).
std::optional<tpSkip32Key> DECODER_RemoteCodeKey(int which);
std::optional<uint32_t> DECODER_RemoteCodeMask();

using tpHubDbConnKey = std::array<uint8_t, 16>;
// The key of the hubs' database connection details; nullopt when unset or
// malformed (logged as above).
std::optional<tpHubDbConnKey> HUB_DbConnKey();

// Start-up's check: false, with the setting and what is wrong with it, when
// a key is set but is not the right number of hex digits.
bool DECODER_CheckKeySettings(std::string* key, std::string* problem);
