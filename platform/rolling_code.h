#pragma once
// Rolling codes of KeeLoq remotes. Each remote enciphers a counter, its
// button and the low bits of its serial number under its own 64-bit key,
// which derives from the installation's manufacturer key and the serial
// number (the "normal learning" rule). A received frame carries that
// hopping code and the serial number in clear.
#include <cstdint>

// Deciphers a hopping code with the manufacturer key (the setting
// keeloq_manufacturer_key); 0 while the key is unset or malformed (logged).
uint32_t DECODER_KeeLoqDecrypt(uint32_t hopping);

// A remote's own key: the low 28 bits of its serial number with the top
// nibble 0x2 and with 0x6, each deciphered with the manufacturer key, give
// the low and the high half.
uint64_t DECODER_HCS_DeviceKey(uint64_t manufacturerKey, uint32_t serial);

// 0 when `hopping`, deciphered with the key of the remote `serial`, belongs
// to that remote: bits 16-23 of the plain value equal the serial's low
// byte, bits 24-25 its bits 8-9, and the top four bits of both agree.
// Otherwise 1.
int DECODER_HCS_Check(uint64_t manufacturerKey, uint32_t serial, uint32_t hopping);
