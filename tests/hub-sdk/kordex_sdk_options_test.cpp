// The SDK's option record, its start-up and end, and its small calls.
#include "hub-sdk/kordex_sdk_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "zavt/switches.h"
#include "zavt/system.h"

namespace {

// Exercises the calls that fill the SDK's process-wide option record, start and end a handle, and
// give fixed answers. The record, the command line and the debug word outlive a single test, so
// the fixture zeroes the record before and after and puts the other two back afterwards. Start-up
// reads its switches from the command line installed by setArguments(), which therefore has to run
// first. Starting and ending are followed through two markers on the handle and the controller's
// stop flag.
void resetOptions() {
  for (auto* word : {&options_kordex_sdk.dbg_sdk, &options_kordex_sdk.reserved,
                     &options_kordex_sdk.dbg_sinc, &options_kordex_sdk.dbg_eventos,
                     &options_kordex_sdk.customer_mode, &options_kordex_sdk.port_command,
                     &options_kordex_sdk.port_event, &options_kordex_sdk.port_third,
                     &options_kordex_sdk.cfg_md5_ignore})
    word->store(0);
}

// The process's command line as the system object keeps it.
void setArguments(std::vector<std::string> args) {
  args.insert(args.begin(), "vantor-server");
  std::vector<char*> argv;
  // The pointers are taken after the program name has gone in, because inserting can move the
  // strings and leave earlier pointers dangling.
  for (auto& a : args) argv.push_back(a.data());
  ZAVT::sSystem::Initialize(static_cast<int>(argv.size()), argv.data(), "vantor-server");
}

class KordexSdkOptions : public ::testing::Test {
 protected:
  void SetUp() override { resetOptions(); }
  void TearDown() override {
    resetOptions();
    setArguments({});
    ZAVTS4I.word[ZAVTS4I_DEBUG] = 0;
  }
};

TEST_F(KordexSdkOptions, StartUpArgsWithAHandleChangesNothing) {
  setArguments({"-dbgsinc", "-dbg-sdk", "-dbgeventos"});
  cKORDEX_CMD h(1, "127.0.0.1:9");
  // With the debug word set the call prints its trace, which is the one visible effect when a
  // handle is passed.
  ZAVTS4I.word[ZAVTS4I_DEBUG] = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(KORDEX_SDK_StartUpArgs(1, &h, "10.0.0.1", 2003, 2005, 2006), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("KORDEX_SDK_StartUpArgs:"), std::string::npos) << out;
  EXPECT_NE(out.find("..."), std::string::npos) << out;
  EXPECT_EQ(options_kordex_sdk.dbg_sinc.load(), 0);
  EXPECT_EQ(options_kordex_sdk.dbg_sdk.load(), 0);
  EXPECT_EQ(options_kordex_sdk.port_command.load(), 0);
  EXPECT_EQ(h.startMarker.load(), 0u);
}

TEST_F(KordexSdkOptions, StartUpArgsReadsTheSwitches) {
  struct Case {
    std::vector<std::string> args;
    int sdk, sinc, eventos, md5;
  } cases[] = {
      {{}, 0, 0, 0, 0},
      // The second switch of the pair overwrites the first.
      {{"-dbgcontroladoras"}, 0, 0, 0, 0},
      {{"-dbgsinc"}, 0, 1, 0, 0},
      {{"-dbgcontroladoras", "-dbgsinc"}, 0, 1, 0, 0},
      {{"-dbgeventos", "-cfg_md5_ignore", "-dbg-sdk"}, 1, 0, 1, 1},
      {{"-dbg-sdkx", "dbgsinc"}, 0, 0, 0, 0},
  };
  // The record is not reset between rows, so the order matters: the last row expects zeros right
  // after a row that set three options, which proves that a call also clears switches no longer
  // given.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    setArguments(c.args);
    EXPECT_EQ(KORDEX_SDK_StartUpArgs(1, nullptr, "10.0.0.1", 2003, 0, 2006), 0);
    EXPECT_EQ(options_kordex_sdk.dbg_sdk.load(), c.sdk);
    EXPECT_EQ(options_kordex_sdk.dbg_sinc.load(), c.sinc);
    EXPECT_EQ(options_kordex_sdk.dbg_eventos.load(), c.eventos);
    EXPECT_EQ(options_kordex_sdk.cfg_md5_ignore.load(), c.md5);
    EXPECT_EQ(options_kordex_sdk.port_command.load(), 2003);
    // A port of 0 is kept as 0 and not replaced by a default.
    EXPECT_EQ(options_kordex_sdk.port_event.load(), 0);
    EXPECT_EQ(options_kordex_sdk.port_third.load(), 2006);
  }
}

TEST_F(KordexSdkOptions, CustomerModeNeedsTheExactWord) {
  struct Case {
    const char* text;
    int mode;
  } cases[] = {
      {"-x -drasnel", 1},
      {"-drasnel", 1},
      {"  -drasnel  ", 1},
      {"-drasnelx", 0},
      {"x-drasnel", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared for each row so that a 1 must come from that row's own call.
    options_kordex_sdk.customer_mode.store(0);
    // The call takes a writable char*, so it gets a copy and not the literal.
    std::string text = c.text;
    EXPECT_EQ(KORDEX_SDK_SetOptions(nullptr, text.data()), 0);
    EXPECT_EQ(options_kordex_sdk.customer_mode.load(), c.mode);
  }
  // Only the first 50 words count.
  std::string many;
  // Fifty filler words make the switch the 51st, one past the limit.
  for (int i = 0; i < 50; ++i) many += "w ";
  many += "-drasnel";
  options_kordex_sdk.customer_mode.store(0);
  KORDEX_SDK_SetOptions(nullptr, many.data());
  EXPECT_EQ(options_kordex_sdk.customer_mode.load(), 0);
  EXPECT_EQ(KORDEX_SDK_SetOptions(nullptr, nullptr), 0);
}

TEST_F(KordexSdkOptions, StartAndEndMarkers) {
  cKORDEX_CMD h(1, "127.0.0.1:9");
  // Starts from the stopped state, so the 0 read below shows that the start cleared the flag.
  h.controller->stop.store(1);
  cKORDEX_SDK_Set_PCDelay(&h, 40);
  EXPECT_EQ(KORDEX_SDK_Start(1, &h, "127.0.0.1:9"), 0);
  EXPECT_EQ(h.startMarker.load(), KORDEX_SDK_MARKER_SET);
  EXPECT_EQ(h.startedMarker.load(), 0u);  // set and cleared again within
  EXPECT_EQ(h.controller->stop.load(), 0);

  // A second start leaves the controller alone.
  h.controller->stop.store(1);
  EXPECT_EQ(KORDEX_SDK_Start(1, &h, ""), 0);
  EXPECT_EQ(h.controller->stop.load(), 1);

  // End stops the controller and clears the start marker; the handle, not
  // marked started, stays.
  h.controller->stop.store(0);
  EXPECT_EQ(KORDEX_SDK_End(&h), 0);
  EXPECT_EQ(h.startMarker.load(), 0u);
  EXPECT_EQ(h.controller->stop.load(), 1);
  EXPECT_EQ(KORDEX_SDK_End(nullptr), 0);
}

TEST_F(KordexSdkOptions, StartedHandleIsNotStartedTwice) {
  cKORDEX_CMD h(1, "127.0.0.1:9");
  // This handle lives on the stack and must not reach KORDEX_SDK_End while so marked, since End
  // deletes a handle marked started.
  h.startedMarker.store(KORDEX_SDK_MARKER_SET);
  ZAVTS4I.word[ZAVTS4I_DEBUG] = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cKORDEX_Start(1, &h, "127.0.0.1:9"), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("cKORDEX_Start:"), std::string::npos) << out;
  EXPECT_NE(out.find("JA ESTA INICIADO"), std::string::npos) << out;
  // The search is case-sensitive, so the "Start" in the function's name does not count as a match.
  EXPECT_EQ(out.find("START"), std::string::npos) << out;
}

TEST_F(KordexSdkOptions, EndDestroysAHandleMarkedStarted) {
  auto* h = new cKORDEX_CMD(1, "127.0.0.1:9");
  h->startedMarker.store(KORDEX_SDK_MARKER_SET);
  // Copied out beforehand because the handle cannot be read after End. The pointer then serves
  // just as a value to ask about, and the wait allows the controller to go some time after End
  // returns.
  cKORDEX_Controller* c = h->controller;
  EXPECT_EQ(KORDEX_SDK_End(h), 0);  // h is gone now
  EXPECT_TRUE(vantor::test::waitFor([&] { return !cKORDEX_Controller::IsLive(c); }));
}

TEST(KordexSdkCalls, TextsAndFixedAnswers) {
  char text[64];
  const int n = KORDEX_SDK_BuildDate(text);
  EXPECT_STREQ(text, "Zavorum. KORDEX SDK: Mar  5 2024 13:28:54");
  // The return value is the text's length without the closing NUL.
  EXPECT_EQ(n, static_cast<int>(std::string(text).size()));
  cKORDEX_CMD h(1);
  EXPECT_EQ(h.BuildDate(), text);
  EXPECT_STREQ(KORDEX_SDK_Error_Description(&h, 1), "INVALID RESPONSE");
  EXPECT_STREQ(KORDEX_SDK_Error_Description(&h, 2), "UNKNOW");
  EXPECT_STREQ(KORDEX_SDK_Error_Description(nullptr, 0), "UNKNOW");
  EXPECT_EQ(KORDEX_SDK_DoNothing(), 0);
  EXPECT_EQ(KORDEX_SDK_AutoMessage(&h, 3), 0);
  EXPECT_EQ(KORDEX_SDK_Log(&h, 3), 0);
  EXPECT_EQ(h.AutoMessage(1), 0);
  EXPECT_EQ(h.Log(1), 0);
  EXPECT_EQ(cKORDEX_SDK_FindCKordex(&h, 1, "x"), 1);
}

TEST(KordexSdkCallsDeathTest, DiscoveryWithCallbackEndsTheProcess) {
  // The call runs in a child process, since it would otherwise end the test program. Exit code 1
  // is required, while the empty pattern accepts any error output.
  EXPECT_EXIT(cKORDEX_SDK_FindCKordex_WithCallback(nullptr), ::testing::ExitedWithCode(1), "");
}

}  // namespace
