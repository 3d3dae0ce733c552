#pragma once
// Texts enciphered with AES-128 for the hub wire.
//
// The enciphered form is base64 of: a 12-byte random nonce, the AES-128-GCM
// cipher text, and the 16-byte tag. GCM authenticates the text, so a reply
// altered on the way, or made under another key, is refused instead of being
// deciphered into garbage.
#include <string>

// Enciphers `clear` under the 16-byte `key`; false only when the cipher
// library fails.
bool AES_String_Encrypt(const std::string& clear, const unsigned char key[16], std::string* out);

// Deciphers `cipherText` under `key` into a newly allocated, terminated text
// (release it with free()). Returns 0 on success; 1 for a missing argument or
// text that is not base64 of the form above; 2 when the text does not
// authenticate under the key. On failure `*clear` is null.
int AES_String_Decrypt(const char* cipherText, const unsigned char key[16], char** clear);
