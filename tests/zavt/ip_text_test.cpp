#include "zavt/ip_text.h"

#include <gtest/gtest.h>

namespace {

TEST(IpText, DottedAddressesWithTheirFirstByteHighest) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  for (const Case& c : {Case{"10.1.2.3", 0x0A010203u}, Case{" 192.168.0.254 ", 0xC0A800FEu},
                        Case{"255.255.255.255", 0xFFFFFFFFu}, Case{"10.1.2", 0u},
                        Case{"10.1.2.256", 0u}, Case{"hub.local", 0u}, Case{"", 0u},
                        Case{"::1", 0u}}) {
    EXPECT_EQ(ZAVT_get_ip(c.text), c.value) << c.text;
  }
  EXPECT_EQ(ZAVT_get_ip(nullptr), 0u);
}

}  // namespace
