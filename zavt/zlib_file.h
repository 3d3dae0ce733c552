#pragma once
// File compression through zlib, one file into another.
//
// ZLIB_Compress writes the gzip format (readable with the usual gzip tools).
// ZLIB_DeCompress reads gzip or zlib streams: every stream of the file, one
// after the other, as gzip unpacks a file of several members; bytes after a
// stream that are no stream make the input bad. Both report failure by
// result, never by crashing: a missing input, an unwritable output (errno
// then says why: ENOSPC for a full disk), corrupt or cut input, or an output
// that would grow beyond the limit. A failed call removes the output it had
// started, so no half-written file is left.
#include <cstdint>

#include "zavt/u_string.h"

enum ZLIB_Result : int {
  ZLIB_OK = 0,
  ZLIB_ERR_INPUT = 1,    // input file missing or unreadable
  ZLIB_ERR_OUTPUT = 2,   // output file cannot be written
  ZLIB_ERR_DATA = 3,     // input is not made of complete compressed streams
  ZLIB_ERR_TOO_BIG = 4,  // decompressed data (of all streams together) beyond the limit
};

// Largest output ZLIB_DeCompress writes unless told otherwise: far above any
// history upload or backup this system makes, low enough that a crafted
// upload cannot fill the disk.
constexpr uint64_t kZlibDefaultMaxOutput = 4ull * 1024 * 1024 * 1024;

int ZLIB_Compress(const char* input, const char* output);
int ZLIB_DeCompress(const char* input, const char* output,
                    uint64_t maxOutput = kZlibDefaultMaxOutput);

namespace ZAVT {

class sCompress {
 public:
  // ZLIB_DeCompress of `input` into `output` (a new file: a leftover of that
  // name is removed and no link is followed), writing at most `maxOutput`
  // bytes. True on success; `result` (when given) receives ZLIB_DeCompress's
  // result.
  static bool zlib_Decompress(const u_string& input, const u_string& output,
                              int* result = nullptr,
                              uint64_t maxOutput = kZlibDefaultMaxOutput);
};

}  // namespace ZAVT
