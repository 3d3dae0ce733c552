/*
 * Tests packing and unpacking of whole files by comparing bytes, result codes and what is left on
 * disk. Each test works in a directory of its own, packs its samples with ZLIB_Compress where it
 * needs a good stream, and then unpacks them intact, damaged, joined or under an output limit.
 * Refused data must leave no file at the output path.
 */
#include "zavt/zlib_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

// A file that cannot be opened reads as "", so a comparison with "" means something only after the
// call that wrote the file has reported success.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the next call opens the file.
  std::ofstream(path, std::ios::binary) << data;
}

std::string sampleData() {
  std::string data;
  // The fixed seed gives the same bytes on every run, and the random numbers keep the repeated
  // lines from packing to almost nothing.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) data += "1;2024-01-05 08:07:06;" + std::to_string(rng()) + ";porta\n";
  return data;
}

TEST(ZlibFile, RoundTripsAndReadsPlainZlibStreams) {
  std::string dir = vantor::test::freshDir("zlib-roundtrip");
  std::string data = sampleData();
  writeFile(dir + "/in.csv", data);
  ASSERT_EQ(ZLIB_Compress((dir + "/in.csv").c_str(), (dir + "/in.gz").c_str()), ZLIB_OK);
  // Guards against a writer that merely stores the data: the round trip alone would pass then.
  EXPECT_LT(std::filesystem::file_size(dir + "/in.gz"), data.size() / 2);
  ASSERT_EQ(ZLIB_DeCompress((dir + "/in.gz").c_str(), (dir + "/out.csv").c_str()), ZLIB_OK);
  EXPECT_EQ(readFile(dir + "/out.csv"), data);

  // A zlib-wrapped stream (not gzip) made by another writer.
  uLongf size = compressBound(data.size());
  std::string packed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), data.size()),
            Z_OK);
  // The buffer was sized for the worst case, and compress() put the real length into size. Without
  // the cut, zero bytes would follow the stream in the file.
  packed.resize(size);
  writeFile(dir + "/in.z", packed);
  ASSERT_EQ(ZLIB_DeCompress((dir + "/in.z").c_str(), (dir + "/out2.csv").c_str()), ZLIB_OK);
  EXPECT_EQ(readFile(dir + "/out2.csv"), data);

  // An empty file round-trips too.
  writeFile(dir + "/empty", "");
  ASSERT_EQ(ZLIB_Compress((dir + "/empty").c_str(), (dir + "/empty.gz").c_str()), ZLIB_OK);
  ASSERT_EQ(ZLIB_DeCompress((dir + "/empty.gz").c_str(), (dir + "/empty.out").c_str()), ZLIB_OK);
  EXPECT_EQ(readFile(dir + "/empty.out"), "");
}

TEST(ZlibFile, BadInputIsAnErrorAndLeavesNoOutput) {
  std::string dir = vantor::test::freshDir("zlib-bad");
  std::string data = sampleData();
  writeFile(dir + "/in.csv", data);
  ASSERT_EQ(ZLIB_Compress((dir + "/in.csv").c_str(), (dir + "/in.gz").c_str()), ZLIB_OK);
  std::string packed = readFile(dir + "/in.gz");

  std::string flipped = packed;
  // Offset 20 lies behind the fixed 10-byte gzip header, so the file still starts as gzip and the
  // damage falls on what follows: bytes 20, 117, 214 and so on are inverted.
  for (size_t i = 20; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(~flipped[i]);
  struct Case {
    const char* name;
    std::string bytes;
    int want;
  };
  // The "empty" row is a file of no bytes at all, which holds no stream. It differs from a packed
  // empty file, which has a header and trailer and unpacks well.
  const Case cases[] = {
      {"cut", packed.substr(0, packed.size() / 2), ZLIB_ERR_DATA},
      {"flipped", flipped, ZLIB_ERR_DATA},
      {"not compressed", data.substr(0, 5000), ZLIB_ERR_DATA},
      {"empty", "", ZLIB_ERR_DATA},
  };
  for (const auto& c : cases) {
    std::string in = dir + "/" + c.name + ".gz";
    std::string out = dir + "/" + c.name + ".out";
    writeFile(in, c.bytes);
    EXPECT_EQ(ZLIB_DeCompress(in.c_str(), out.c_str()), c.want) << c.name;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }

  // The codes tell the two sides apart: a source that is missing is an input error, while a good
  // source with a target in a missing directory is an output error.
  EXPECT_EQ(ZLIB_DeCompress((dir + "/missing.gz").c_str(), (dir + "/m.out").c_str()),
            ZLIB_ERR_INPUT);
  EXPECT_EQ(ZLIB_Compress((dir + "/missing").c_str(), (dir + "/m.gz").c_str()), ZLIB_ERR_INPUT);
  EXPECT_EQ(ZLIB_DeCompress((dir + "/in.gz").c_str(), (dir + "/no/such/dir").c_str()),
            ZLIB_ERR_OUTPUT);
}

TEST(ZlibFile, OutputBeyondTheLimitIsRefused) {
  std::string dir = vantor::test::freshDir("zlib-bomb");
  writeFile(dir + "/zeros", std::string(8 * 1024 * 1024, '\0'));  // packs to a few KiB
  ASSERT_EQ(ZLIB_Compress((dir + "/zeros").c_str(), (dir + "/zeros.gz").c_str()), ZLIB_OK);
  EXPECT_EQ(ZLIB_DeCompress((dir + "/zeros.gz").c_str(), (dir + "/zeros.out").c_str(), 1024 * 1024),
            ZLIB_ERR_TOO_BIG);
  EXPECT_FALSE(std::filesystem::exists(dir + "/zeros.out"));
  // The limit is inclusive: exactly 8 MiB of output passes a bound of 8 MiB, and the earlier
  // refusal does not hinder a new try at the same path.
  EXPECT_EQ(ZLIB_DeCompress((dir + "/zeros.gz").c_str(), (dir + "/zeros.out").c_str(),
                            8 * 1024 * 1024),
            ZLIB_OK);
}

// A file of several gzip members (appended packs, parallel packers) unpacks
// whole, as gzip unpacks it; bytes after a member that are no member refuse
// it, and the bound counts all members together.
TEST(ZlibFile, EveryMemberIsReadAndTrailingBytesRefuseTheFile) {
  std::string dir = vantor::test::freshDir("zlib-members");
  const std::string first = sampleData(), second = "second member\n";
  writeFile(dir + "/a", first);
  writeFile(dir + "/b", second);
  ASSERT_EQ(ZLIB_Compress((dir + "/a").c_str(), (dir + "/a.gz").c_str()), ZLIB_OK);
  ASSERT_EQ(ZLIB_Compress((dir + "/b").c_str(), (dir + "/b.gz").c_str()), ZLIB_OK);
  const std::string a = readFile(dir + "/a.gz"), b = readFile(dir + "/b.gz");

  struct Case {
    const char* name;
    std::string bytes;
    int want;
    uint64_t bound;
  };
  // Cutting 4 bytes from the second member removes half of its 8-byte gzip trailer. Its compressed
  // data is complete, yet the file is refused. In the last row the bound is one and a half times
  // the first text, and the two copies need twice its size.
  const Case cases[] = {
      {"two members", a + b, ZLIB_OK, kZlibDefaultMaxOutput},
      {"zeros after a member", a + std::string(64, '\0'), ZLIB_ERR_DATA, kZlibDefaultMaxOutput},
      {"text after a member", a + "lixo", ZLIB_ERR_DATA, kZlibDefaultMaxOutput},
      {"second member cut", a + b.substr(0, b.size() - 4), ZLIB_ERR_DATA, kZlibDefaultMaxOutput},
      // Each member alone fits; both together do not.
      {"bound over both", a + a, ZLIB_ERR_TOO_BIG, first.size() + first.size() / 2},
  };
  for (const auto& c : cases) {
    const std::string in = dir + "/" + c.name + ".gz", out = dir + "/" + c.name + ".out";
    writeFile(in, c.bytes);
    EXPECT_EQ(ZLIB_DeCompress(in.c_str(), out.c_str(), c.bound), c.want) << c.name;
    // The one row that succeeds holds both members, so the expected text is fixed here. Another
    // succeeding row with other contents would need its own.
    if (c.want == ZLIB_OK)
      EXPECT_TRUE(readFile(out) == first + second) << c.name;  // no diff of 600 KB printed
    else
      EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
}

}  // namespace
