/*
 * Checks the pure text and byte helpers for talking to a hub: splitting an address, building the
 * command and file service URLs from it, and the frame checksum. The URL builders follow the same
 * address rules as ParseHubAddress, and give an empty string for an address they refuse.
 */
#include "zavt/hub_wire_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ZAVT::hubwire;

// A port of 0 means that the text named none, and httpsPort() then gives 443. An IPv6 address must
// be in brackets, which are not part of the host: "[fe80::2]:9443" gives host "fe80::2" and port
// 9443.
TEST(HubWireFormat, SplitsHubAddresses) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    uint16_t port;
    uint16_t httpsPort;
  } cases[] = {
      {"10.0.0.5", true, "10.0.0.5", 0, 443},
      {"10.0.0.5:8443", true, "10.0.0.5", 8443, 8443},
      {"hub-1.site.local", true, "hub-1.site.local", 0, 443},
      {"hub.local:1", true, "hub.local", 1, 1},
      {"hub.local:65535", true, "hub.local", 65535, 65535},
      {"[::1]", true, "::1", 0, 443},
      {"[fe80::2]:9443", true, "fe80::2", 9443, 9443},
      {"", false, "", 0, 443},
      {":443", false, "", 0, 443},
      {"hub.local:", false, "", 0, 443},
      {"hub.local:0", false, "", 0, 443},
      {"hub.local:65536", false, "", 0, 443},
      {"hub.local:44x", false, "", 0, 443},
      {"hub.local:1:2", false, "", 0, 443},
      {"hub/../x", false, "", 0, 443},
      {"hub?clienteid=9", false, "", 0, 443},
      {"user@hub", false, "", 0, 443},
      {"hub local", false, "", 0, 443},
      {"[::1", false, "", 0, 443},
      {"[::1]x", false, "", 0, 443},
      {"[zz::1]", false, "", 0, 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    HubAddress a = ParseHubAddress(c.text);
    EXPECT_EQ(a.valid, c.valid);
    // For a refused address only the valid flag is checked; the other columns of those rows are
    // fillers.
    if (!c.valid) continue;
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.httpsPort(), c.httpsPort);
  }
}

TEST(HubWireFormat, BuildsTheCommandUrl) {
  EXPECT_EQ(CommandUrl("10.0.0.5", 7), "https://10.0.0.5/cws/kordex/OldProtocol.ZAVT?clienteid=7");
  // An explicit 443 is the HTTPS default and is left out, so both spellings of the address give
  // the same URL.
  EXPECT_EQ(CommandUrl("10.0.0.5:443", 7),
            "https://10.0.0.5/cws/kordex/OldProtocol.ZAVT?clienteid=7");
  EXPECT_EQ(CommandUrl("127.0.0.1:18443", 12),
            "https://127.0.0.1:18443/cws/kordex/OldProtocol.ZAVT?clienteid=12");
  EXPECT_EQ(CommandUrl("[::1]:8443", 1), "https://[::1]:8443/cws/kordex/OldProtocol.ZAVT?clienteid=1");
  // An address that would change the URL's path or query gives no URL.
  EXPECT_EQ(CommandUrl("hub/evil?x=", 1), "");
}

// The file service sits where the command transport is; a name reaches
// the query only percent-encoded, so it cannot add a parameter or a path.
TEST(HubWireFormat, BuildsTheFileServiceUrls) {
  EXPECT_EQ(FileListUrl("127.0.0.1:18443"), "https://127.0.0.1:18443/cws/kordex/Upload.ZAVT?getlist=1");
  EXPECT_EQ(FileListUrl("10.0.0.5"), "https://10.0.0.5/cws/kordex/Upload.ZAVT?getlist=1");
  EXPECT_EQ(FileUrl("[::1]:8443", "2024-03-01_7.json"),
            "https://[::1]:8443/cws/kordex/Upload.ZAVT?fname=2024-03-01_7.json");
  // Each byte outside the plain set is encoded by itself, so the two-byte character becomes
  // %C3%A7. The slash becomes %2F while the dots stay, which leaves "../" without meaning as a
  // path.
  EXPECT_EQ(FileUrl("10.0.0.5", "a b&x=1#/../\xc3\xa7+%.json"),
            "https://10.0.0.5/cws/kordex/Upload.ZAVT?fname=a%20b%26x%3D1%23%2F..%2F%C3%A7%2B%25.json");
  EXPECT_EQ(FileListUrl("hub/evil?x="), "");
  EXPECT_EQ(FileUrl("", "a.json"), "");
}

TEST(HubWireFormat, FrameCheckIsCrc16CcittFalse) {
  const std::string check = "123456789";
  // These nine digits are the customary check input for CRC variants, and 0x29B1 is the result
  // that identifies this one.
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x29B1);
  // Running it in two pieces gives the same value.
  uint16_t part = Crc16(reinterpret_cast<const uint8_t*>(check.data()), 4);
  // The first call's result is the starting value of the second, so 4 bytes and then 5 must equal
  // one run over all 9.
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()) + 4, 5, part), 0x29B1);
}

}  // namespace
