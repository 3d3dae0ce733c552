/*
 * Checks what the hardware layer answers when there is no hardware: inputs and lines read 0, and
 * output calls simply return. It also covers the mode word, a delay, the exit status and the
 * start-up sequence. The mode word and the debug switch are global, so the tests that change them
 * put the old values back.
 */
#include "platform/device_stubs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs_drives.h"
#include "platform/hw_init.h"
#include "support/manual_clock.h"
#include "support/scoped_state.h"
#include "zavt/platform_state.h"
#include "zavt/switches.h"

namespace {

TEST(DeviceStubs, NoHardwareAnswersAsAnIdleDevice) {
  EXPECT_EQ(HAL_ReadRfLine(), 0);
  for (int channel : {0, 1})
    for (int line : {0, 1}) EXPECT_EQ(HAL_ReadWiegandLine(channel, line), 0);
  for (int output : {0, 1, 2, 3}) HAL_SetOutput(output, 1);
  for (int input : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(HAL_GetInput(input), 0) << input;
  // The values are joined bit by bit, so the result is 0 only if all four inputs read 0.
  EXPECT_EQ(HAL_GetInput1() | HAL_GetInput2() | HAL_GetInput3() | HAL_GetInput4(), 0);
  HAL_ConsolePutText(nullptr);
  HAL_ConsolePutHex(0xFFFFFFFFu);
  // This is the smallest 32-bit int, written as a subtraction because 2147483648 does not fit an
  // int.
  HAL_ConsolePutDec(-2147483647 - 1);
  GUI_Print(nullptr);
  GUI_ClearState();
}

TEST(DeviceStubs, TheModeWordAndTheOtherTargetsDelay) {
  const uint32_t before = ZAVTS4.mode;
  ZAVTS4_SetMode2();
  EXPECT_EQ(ZAVTS4.mode, 2u);
  ZAVTS4_SetMode1();
  EXPECT_EQ(ZAVTS4.mode, 1u);
  ZAVTS4_SetMode0();
  EXPECT_EQ(ZAVTS4.mode, 0u);
  ZAVTS4.mode = before;

  vantor::test::ManualClock clock;
  const int64_t start = clock.nowMs();
  // Nothing else advances the clock here, so the 50 ms must come from the delay call itself.
  EXPECT_EQ(HAL_TaskDelayMs2(50), 0);
  EXPECT_EQ(clock.nowMs() - start, 50);
}

TEST(DeviceStubsDeathTest, ExitEndsTheProcessWithStatusMinus1000) {
  // An exit status keeps its low eight bits: -1000 arrives as 24.
  EXPECT_EXIT(HAL_Exit(), ::testing::ExitedWithCode(-1000 & 0xFF), "");
}

// The start-up prints its steps and answers 0 exactly when the memory card
// mounts.
TEST(HardwareStart, PrintsItsStepsAndAnswersForTheMemoryCard) {
  vantor::test::ScopedValue debug(ZAVTS4I.word[ZAVTS4I_DEBUG], 1);
  char program[] = "vantor-server";
  char* argv[] = {program, nullptr};
  ::testing::internal::CaptureStdout();
  const int answer = ZAVTS4_HW_Init(1, argv);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The two answers are compared with each other, so the test holds whether or not the card
  // mounts.
  EXPECT_EQ(answer == 0, FS_MountDrive("S:") == 0);
  size_t at = 0;
  for (const char* step : {"Utils init...", "Utils alloc init...", "Utils hal...", "ZAVT-GUI init... Build Date:"}) {
    // Each search starts at the previous match, which checks the order as well. After a missing
    // step `at` is npos and the later steps fail too.
    at = printed.find(step, at);
    EXPECT_NE(at, std::string::npos) << step << " in\n" << printed;
  }
  EXPECT_NE(printed.find("ZAVTS4_HW_Init"), std::string::npos);
}

}  // namespace
