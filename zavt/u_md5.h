#pragma once
// MD5 digest in the classic three-call form (RFC 1321). Used for checksums
// of configuration and files, and for the login digest the suite's clients
// store and compare (cBD::CriptoSenha), kept for their sake; never for new
// secrets or signatures.
#include <cstddef>
#include <cstdint>

struct u_MD5_CTX {
  uint32_t state[4];
  uint64_t bytes;  // message length so far
  unsigned char buffer[64];
};

void u_MD5Init(u_MD5_CTX* ctx);
void u_MD5Update(u_MD5_CTX* ctx, const void* data, size_t length);
// Writes the 16-byte digest and leaves the context cleared.
void u_MD5Final(unsigned char digest[16], u_MD5_CTX* ctx);
