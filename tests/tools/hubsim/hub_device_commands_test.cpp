// The simulator's device tables, driven by the SDK's device, code, message
// and stored-event commands, as the admin interface shows them.
#include "hub_device_commands.h"

#include <gtest/gtest.h>

#include "hub_access_commands.h"
#include "hub_admin.h"
#include "support/hub_fixture.h"
#include "support/raw_http_client.h"

namespace {

using namespace vantor::test;
using nlohmann::json;

// Adds the access and device commands to the fixture's hub and an admin interface over it, whose
// /state shows the tables that the SDK calls change.
class HubDeviceCommandsTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    // An ASSERT that fails in the base class only returns from the base SetUp, so without this
    // check the lines below would go on with a hub_ that may not be there.
    if (HasFatalFailure()) return;
    hubsim::InstallAccessCommands(*hub_);
    hubsim::InstallDeviceCommands(*hub_);
    admin_ = std::make_unique<hubsim::HubAdmin>(*hub_);
    std::string error;
    ASSERT_TRUE(admin_->start("127.0.0.1", 0, &error)) << error;
  }
  void TearDown() override {
    admin_.reset();
    HubTest::TearDown();
  }
  // Fetches the whole state as one JSON value, so a test can compare it before and after. A body
  // that does not parse gives a discarded value instead of an exception.
  json state() {
    RawHttpRequest request;
    request.method = "GET";
    request.target = "/state";
    const RawHttpReply r = rawHttp(admin_->port(), request);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body, nullptr, false);
  }
  std::unique_ptr<hubsim::HubAdmin> admin_;
};

// None of these commands writes or erases a user or a medium: after one of
// each, the hub's users and media are as they were, and the device tables
// show what the commands did.
TEST_F(HubDeviceCommandsTest, OneOfEachCommandLeavesUsersAndMediaAsTheyWere) {
  // User 4 and its medium 12 are there to be damaged: with empty tables the comparison at the end
  // would prove little.
  hubsim::HubUser u;
  u.id = 4;
  u.text = "Ana";
  hub_->records().putUser(u);
  hubsim::HubMedia m;
  m.id = 12;
  m.ownerId = 4;
  m.hubType = 4;
  m.enabled = 1;
  m.groups[0] = hubsim::kGroupMark;
  hub_->records().putMedia(m);
  hubsim::HubMaster master;
  master.id = 1;
  master.info = {"Leitor", "m", "s", "v", "x", "10.0.0.7"};
  hub_->device().putMaster(master);
  hub_->device().setConfig("a;b;c;", "v");
  hub_->device().loadKioskCards({"777"});
  hubsim::HubStoredEvent e;
  e.line = "11;2026-03-04 05:06:07;x;y;Ana;B;A;D;3;z";
  // Kept to read this event later by its id. The two lines start with 11 and 2, so the delete by
  // type 2 further down removes only the second.
  const uint32_t eventId = hub_->device().addStoredEvent(e);
  e.line = "2;2026-03-04 05:06:07;Sistema";
  hub_->device().addStoredEvent(e);
  // Taken after all the seeding, so that later differences come from the commands alone.
  const json before = state();

  cKORDEX_CMD* h = handle_.get();
  char error[KORDEX_SDK_ERROR_TEXT_SIZE];
  char text[512];
  int n = 0;
  unsigned u32 = 0;
  int a = 0, b = 0, c = 0;
  tpKORDEX_SDK_DEV_INFO info{};
  EXPECT_EQ(KORDEX_SDK_MASTER_Ping(h, 1, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_Reset(h, 1, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_GUI_SendKey(h, 1, 3, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_FirmwareWrite(h, 1, 1, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_Count(h, &u32, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_EnableEventsNow(h, 1, 1, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_GetDevInfo(h, 1, &info, error), 0);
  // Recorded as bio 3 although 2 is passed; the Disconnect below is recorded as a string,
  // DISCONNECT KORDEX.
  EXPECT_EQ(KORDEX_SDK_MASTER_BIO_Resinc(h, 1, 2, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_SEND_String(h, 1, "olá", error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_Disconnect(h, 1, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_ListOnLine(h, text, sizeof text, &n, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_FingerPrint_SaveNow(h, 1, 5, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_CaptureFingerPrint(h, 1, error), 0);
  EXPECT_EQ(KORDEX_SDK_FingerPrint_GetFreePos(h, &u32, error), 0);
  EXPECT_EQ(KORDEX_SDK_ConfigRead(h, "a", "b", "c", "d", text, sizeof text), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_SaveFile(h, 1, "f.txt", "abc", 3, 0, &n, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_ReadFile(h, 1, "f.txt", text, 3, 0, &n, error), 0);
  // g.txt is saved only to be removed, so f.txt alone is left, listed with its bytes abc as hex
  // 616263.
  EXPECT_EQ(KORDEX_SDK_MASTER_SaveFile(h, 1, "g.txt", "xyz", 3, 0, &n, error), 0);
  EXPECT_EQ(KORDEX_SDK_MASTER_RemoveFile(h, 1, "g.txt", error), 0);
  EXPECT_EQ(KORDEX_SDK_UTILS_Ping(h), 0);
  EXPECT_EQ(KORDEX_SDK_Exit(h), 0);
  EXPECT_EQ(KORDEX_SDK_CMEDIA_Reset(h), 0);
  EXPECT_EQ(KORDEX_SDK_PRODUCAO_GerarSN(h, &u32, "K", error), 0);
  EXPECT_EQ(KORDEX_SDK_PassWordGen(h, "p", text, nullptr, nullptr, nullptr), 0);
  char code[KORDEX_SDK_BARCODE_CODE_SIZE];
  EXPECT_EQ(KORDEX_SDK_BarCodeGen(h, 1, &u32, code, 0, nullptr, error, &a), 0);
  EXPECT_EQ(KORDEX_SDK_BarCodeGen_OffLine(h, 0, &u32, code, 0, nullptr, error, &a), 0);
  // code is uninitialised until a generator fills it, so the check comes after them and sees the
  // offline code written last.
  EXPECT_EQ(KORDEX_SDK_BarCodeCheck(h, code, &a, &b, &c, nullptr, error, &n), 0);
  EXPECT_EQ(KORDEX_SDK_MediaCheckPermission(h, 0, 12, 0, 0, 0, &a, &u32, 0, nullptr, nullptr, error,
                                            &n),
            0);
  // € has no Latin-1 code, so this text and the directive's below end up in the message table as
  // m? and d?.
  EXPECT_EQ(KORDEX_SDK_SendMessage2(h, "m€", 1, 2, 3), 0);
  EXPECT_EQ(KORDEX_SDK_SendMessage_SincEND(h), 0);
  EXPECT_EQ(KORDEX_SDK_DIRETIVA_Send(h, 1, "d€", nullptr, nullptr), 0);
  // Waits for the directive to go out, as the message table read below must already hold it.
  h->controller->WaitSendAllDirectiveCommands();
  EXPECT_EQ(KORDEX_SDK_EVT_Has(h, -1, &a, &u32, 0), 0);
  EXPECT_EQ(KORDEX_SDK_EVT_Read(h, static_cast<int>(eventId), KORDEX_SDK_EVT_MODE_RAW, text,
                                sizeof text),
            0);
  EXPECT_EQ(KORDEX_SDK_EVT_ReadAfter(h, static_cast<int>(eventId)), 0);
  EXPECT_EQ(KORDEX_SDK_EVT_Delete_ByType(h, 2), 0);
  // The port is taken from the running hub; the card 777 loaded above then shows up under issued.
  EXPECT_EQ(KORDEX_SDK_TOTEM_EmitirCartao(h, ("127.0.0.1:" + std::to_string(hub_->kioskPort())).c_str(),
                                          text, error, nullptr),
            0);

  const json after = state();
  EXPECT_EQ(after["users"], before["users"]);
  EXPECT_EQ(after["media"], before["media"]);

  // What the device tables show now.
  EXPECT_EQ(after["masters"][0]["received"],
            json({"reset", "key 3", "firmware 1", "events 1", "bio 3", "string olá",
                  "string DISCONNECT KORDEX", "fingerprint 5", "capture"}));
  EXPECT_EQ(after["masterFiles"].size(), 1u);
  EXPECT_EQ(after["masterFiles"][0]["bytes"], "616263");
  EXPECT_EQ(after["hubCommands"], json({"exit", "cmedia reset"}));
  EXPECT_EQ(after["serials"][0]["text"], "K");
  // One code each from the password generator and the two barcode generators.
  EXPECT_EQ(after["codes"].size(), 3u);
  EXPECT_EQ(after["messages"][0]["text"], "m?");
  EXPECT_EQ(after["messages"][2]["command"], "8");
  EXPECT_EQ(after["messages"][2]["text"], "d?");
  EXPECT_EQ(after["storedEvents"].size(), 1u);
  EXPECT_EQ(after["kiosk"]["issued"], json({"777"}));
  EXPECT_EQ(after["config"]["a;b;c;"], "v");
}

}  // namespace
