#pragma once
// A hub simulator that holds every command (access data and device tables),
// for the tests of the device, code, message and stored-event commands.
#include <gtest/gtest.h>

#include <string>

#include "access_fixture.h"
#include "hub_admin.h"
#include "hub_device_commands.h"
#include "support/free_port.h"

namespace vantor::test {

class DeviceTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    if (HasFatalFailure()) return;
    hubsim::InstallDeviceCommands(*hub_);
  }

  // The handle's link becomes one that never comes up: commands find it not
  // usable after a short wait.
  void linkNeverUsable() {
    handle_->commandPort = static_cast<uint16_t>(unusedTcpPort());
    handle_->controller->transmit.transport = 0;
    KORDEX_SDK_SetWaitConnectionTimeOut(handle_.get(), 1000);
  }

  // Users and media as the admin interface shows them.
  nlohmann::json accessRecords() { return hubsim::RecordsToJson(hub_->records()); }

  hubsim::HubMaster putMaster(uint32_t id, bool online = true,
                              const std::string& address = "10.0.0.1") {
    hubsim::HubMaster m;
    m.id = id;
    m.online = online;
    m.info = {"Reader " + std::to_string(id), "model", "serial", "v2", "x", address,
              "6", "7", "8", "9", "10", "11"};
    hub_->device().putMaster(m);
    return m;
  }
};

}  // namespace vantor::test
