// The event bus's packet codec: frames out, packets cut from any split of
// the bytes in, and the bound on an announced length.
#include "zavt/zavproto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using ZAVT::zavproto;

// Feeds `bytes` in pieces of `step` and takes every packet out.
std::vector<std::string> cut(const std::string& bytes, size_t step, zavproto* codec) {
  std::vector<std::string> out;
  for (size_t at = 0; at < bytes.size(); at += step) {
    const std::string piece = bytes.substr(at, step);
    codec->receivePacket(piece.data(), static_cast<int>(piece.size()));
    if (codec->ProcessReceivePackets() < 0) break;
    while (codec->ReceiveDataCount() > 0) {
      auto packet = codec->getRecvData();
      EXPECT_EQ(packet->len, packet->data.size());
      out.push_back(packet->data);
      codec->freeRecvData(std::move(packet));
    }
  }
  return out;
}

TEST(Zavproto, FramesCarryABigEndianLengthThenTheData) {
  EXPECT_EQ(ZAVT::ZavprotoFrame(""), std::string("\0\0\0\0", 4));
  EXPECT_EQ(ZAVT::ZavprotoFrame("abc"), std::string("\0\0\0\x03" "abc", 7));
  EXPECT_EQ(ZAVT::ZavprotoFrame(std::string(0x010203, 'x')).substr(0, 4), std::string("\0\x01\x02\x03", 4));

  zavproto codec;
  codec.json_pack({{"topic", "system"}, {"msg", "SAVECAPACITY"}});
  const std::string tx(codec.TxBufferData(), static_cast<size_t>(codec.txBufferLen()));
  EXPECT_EQ(tx, ZAVT::ZavprotoFrame(R"({"msg": "SAVECAPACITY", "topic": "system"})"));
}

// The one-line form the suite's programs write: a peer may compare bytes.
TEST(Zavproto, JsonTextIsTheSuitesSpacedFormSortedAndNeverThrows) {
  using nlohmann::json;
  struct Case {
    json value;
    std::string text;
  };
  const Case cases[] = {
      {{{"name", "x"}, {"clientid", 7}, {"subclients", json::array()}},
       R"({"clientid": 7, "name": "x", "subclients": []})"},
      {{{"topic", "t"}, {"msg", {{"count", 3}, {"list", {1, "b", true, nullptr}}}}},
       R"({"msg": {"count": 3, "list": [1, "b", true, null]}, "topic": "t"})"},
      {json::object(), "{}"},
      {{{"a", 0.5}, {"b", 0.1}, {"c", -4}, {"d", 4294967296u}},
       R"({"a": 0.5, "b": 0.10000000000000001, "c": -4, "d": 4294967296})"},
      {json(std::nan("")), "null"},
      {json("a\"b\\c/\n\t\x01\x7f"), R"("a\"b\\c/\n\t\u0001)" "\x7f\""},
      {json("\xe2\x80\xa8 \xe2\x80\xa9 \xe2\x80\xa6"), "\"\\u2028 \\u2029 \xe2\x80\xa6\""},
      // A Latin-1 byte that slipped into a text comes out as U+FFFD.
      {{{"msg", "caf\xe9"}}, "{\"msg\": \"caf\xef\xbf\xbd\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZAVT::ZavprotoJsonText(c.value), c.text) << c.text;
}

TEST(Zavproto, PacketsAreCutFromAnySplitOfTheStream) {
  const std::vector<std::string> sent = {"{\"a\":1}", "", std::string(20000, 'z'), "ç"};
  std::string stream;
  for (const std::string& s : sent) stream += ZAVT::ZavprotoFrame(s);
  for (size_t step : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8192}, stream.size()}) {
    zavproto codec;
    EXPECT_EQ(cut(stream, step, &codec), sent) << "pieces of " << step;
    EXPECT_EQ(codec.PendingBytes(), 0u);
    EXPECT_FALSE(codec.Failed());
  }
}

TEST(Zavproto, ALengthAboveOneMebibyteFailsTheStreamUnread) {
  struct Case {
    uint32_t length;
    bool fails;
  };
  for (const Case& c : {Case{ZAVT::kZavprotoMaxData, false}, Case{ZAVT::kZavprotoMaxData + 1, true},
                        Case{0xFFFFFFFFu, true}}) {
    zavproto codec;
    const std::string header = {static_cast<char>(c.length >> 24), static_cast<char>(c.length >> 16),
                                static_cast<char>(c.length >> 8), static_cast<char>(c.length)};
    codec.receivePacket(header.data(), 4);
    codec.receivePacket("abc", 3);
    EXPECT_EQ(codec.ProcessReceivePackets(), c.fails ? -1 : 0) << c.length;
    EXPECT_EQ(codec.Failed(), c.fails);
    if (!c.fails) {
      EXPECT_EQ(codec.PendingBytes(), 7u);  // waits for the rest of a packet it will take
      continue;
    }
    EXPECT_NE(codec.Error().find(std::to_string(c.length)), std::string::npos) << codec.Error();
    // Nothing of the stream is kept, and nothing more is taken.
    EXPECT_EQ(codec.PendingBytes(), 0u);
    const std::string next = ZAVT::ZavprotoFrame("x");
    codec.receivePacket(next.data(), static_cast<int>(next.size()));
    EXPECT_EQ(codec.ProcessReceivePackets(), -1);
    EXPECT_EQ(codec.PendingBytes(), 0u);
    // A new connection starts clean.
    codec.ResetReceive();
    EXPECT_EQ(cut(next, 1, &codec), std::vector<std::string>{"x"});
  }
}

}  // namespace
