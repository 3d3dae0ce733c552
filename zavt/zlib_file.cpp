#include "zavt/zlib_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "zavt/s_file.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

constexpr size_t kChunk = 64 * 1024;

// The output removed; errno kept as the failed write left it, so that the
// caller can tell a full disk.
int failAndRemove(File& out, const char* output, int result) {
  const int error = errno;
  out.reset();
  std::remove(output);
  errno = error;
  return result;
}

}  // namespace

int ZLIB_Compress(const char* input, const char* output) {
  if (input == nullptr || output == nullptr) return ZLIB_ERR_INPUT;
  File in(std::fopen(input, "rb"));
  if (!in) return ZLIB_ERR_INPUT;
  File out(std::fopen(output, "wb"));
  if (!out) return ZLIB_ERR_OUTPUT;

  z_stream zs{};
  // windowBits 15 + 16: gzip wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return failAndRemove(out, output, ZLIB_ERR_OUTPUT);
  std::vector<unsigned char> inBuf(kChunk), outBuf(kChunk);
  int result = ZLIB_OK;
  int flush = Z_NO_FLUSH;
  do {
    size_t n = std::fread(inBuf.data(), 1, inBuf.size(), in.get());
    if (std::ferror(in.get())) {
      result = ZLIB_ERR_INPUT;
      break;
    }
    flush = std::feof(in.get()) ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = inBuf.data();
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = outBuf.data();
      zs.avail_out = static_cast<uInt>(outBuf.size());
      deflate(&zs, flush);
      size_t have = outBuf.size() - zs.avail_out;
      if (std::fwrite(outBuf.data(), 1, have, out.get()) != have) {
        result = ZLIB_ERR_OUTPUT;
        break;
      }
    } while (zs.avail_out == 0);
  } while (result == ZLIB_OK && flush != Z_FINISH);
  deflateEnd(&zs);
  if (result == ZLIB_OK && std::fclose(out.release()) != 0) result = ZLIB_ERR_OUTPUT;
  if (result != ZLIB_OK) return failAndRemove(out, output, result);
  return ZLIB_OK;
}

int ZLIB_DeCompress(const char* input, const char* output, uint64_t maxOutput) {
  if (input == nullptr || output == nullptr) return ZLIB_ERR_INPUT;
  File in(std::fopen(input, "rb"));
  if (!in) return ZLIB_ERR_INPUT;
  // A new file: whatever had the name (a leftover, a planted link) is
  // removed, never written through.
  const int fd = ZAVT::sFile::CreateNew(output);
  if (fd < 0) return ZLIB_ERR_OUTPUT;
  File out(::fdopen(fd, "wb"));
  if (!out) {
    ::close(fd);
    ::unlink(output);
    return ZLIB_ERR_OUTPUT;
  }

  z_stream zs{};
  // windowBits 15 + 32: accept a zlib or a gzip header.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return failAndRemove(out, output, ZLIB_ERR_DATA);
  std::vector<unsigned char> inBuf(kChunk), outBuf(kChunk);
  uint64_t written = 0;
  int result = ZLIB_OK;
  // Whether the stream being read has ended: the input may then end, or
  // another stream (gzip's next member) begin.
  bool ended = false;
  while (result == ZLIB_OK) {
    if (zs.avail_in == 0) {
      const size_t n = std::fread(inBuf.data(), 1, inBuf.size(), in.get());
      if (std::ferror(in.get())) {
        result = ZLIB_ERR_INPUT;
        break;
      }
      if (n == 0) {  // the input ended, inside a stream or after one
        if (!ended) result = ZLIB_ERR_DATA;
        break;
      }
      zs.next_in = inBuf.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    if (ended) {
      // More bytes after a stream: gzip writes a file of several members
      // (appended runs, parallel packers) and unpacks them all; bytes that
      // are no stream refuse the file rather than being dropped unseen.
      if (inflateReset(&zs) != Z_OK) {
        result = ZLIB_ERR_DATA;
        break;
      }
      ended = false;
    }
    zs.next_out = outBuf.data();
    zs.avail_out = static_cast<uInt>(outBuf.size());
    const int ret = inflate(&zs, Z_NO_FLUSH);
    if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR ||
        ret == Z_STREAM_ERROR) {
      result = ZLIB_ERR_DATA;
      break;
    }
    const size_t have = outBuf.size() - zs.avail_out;
    // The bound counts every stream of the file together.
    written += have;
    if (written > maxOutput) {
      result = ZLIB_ERR_TOO_BIG;
      break;
    }
    if (std::fwrite(outBuf.data(), 1, have, out.get()) != have) {
      result = ZLIB_ERR_OUTPUT;
      break;
    }
    if (ret == Z_STREAM_END) {
      ended = true;
    } else if (ret == Z_BUF_ERROR && have == 0 && zs.avail_in > 0) {
      // No progress with input and output room: the stream is stuck on
      // bad input.
      result = ZLIB_ERR_DATA;
    }
  }
  inflateEnd(&zs);
  if (result == ZLIB_OK && std::fclose(out.release()) != 0) result = ZLIB_ERR_OUTPUT;
  if (result != ZLIB_OK) return failAndRemove(out, output, result);
  return ZLIB_OK;
}

namespace ZAVT {

bool sCompress::zlib_Decompress(const u_string& input, const u_string& output, int* result,
                                uint64_t maxOutput) {
  const int r = ZLIB_DeCompress(input.c_str(), output.c_str(), maxOutput);
  if (result != nullptr) *result = r;
  return r == ZLIB_OK;
}

}  // namespace ZAVT
