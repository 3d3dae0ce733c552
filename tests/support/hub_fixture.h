#pragma once
// A hub simulator on 127.0.0.1 and a hub handle that trusts it, for the SDK
// tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "hub_simulator.h"
#include "support/test_support.h"
#include "zavt/hub_wire_format.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace vantor::test {

// Reply time-out for exchanges that must succeed: real network time, long
// enough that a loaded machine never turns an answer into "no answer".
inline constexpr unsigned kGenerousReplySec = 30;

// One command through the skeleton: take the lock, exchange, release.
inline int sendCommand(cKORDEX_CMD* handle, const std::string& packet,
                       const KORDEX_EXCHANGE_OPTIONS& options = {}) {
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  int result = KORDEX_SDK_Exchange(
      handle,
      [&](KORDEX_PACKET& p) {
        p.bytes(packet.data(), packet.size());
        return true;
      },
      options);
  KORDEX_Release(handle);
  return result;
}

class HubTest : public ::testing::Test {
 protected:
  static constexpr int kClientId = 7;

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    hubsim::SimulatorOptions options;
    options.dir = freshDir(std::string("hub-") + info->test_suite_name() + "-" + info->name());
    hub_ = std::make_unique<hubsim::HubSimulator>(options);
    std::string error;
    ASSERT_TRUE(hub_->start(&error)) << error;
    Settings::instance().set("hub_ca_file", hub_->caFile());
    handle_ = std::make_unique<cKORDEX_CMD>(kClientId, hub_->hubAddress().c_str());
    KORDEX_SDK_SetTimeOutSec(handle_.get(), kGenerousReplySec);
  }

  void TearDown() override {
    handle_.reset();
    hub_.reset();
  }

  int send(const std::string& packet, const KORDEX_EXCHANGE_OPTIONS& options = {}) {
    return sendCommand(handle_.get(), packet, options);
  }

  std::unique_ptr<hubsim::HubSimulator> hub_;
  std::unique_ptr<cKORDEX_CMD> handle_;
};

// Bytes from a list of values, for packets written in tests.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace vantor::test
