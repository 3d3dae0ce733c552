/*
 * Brings the platform up in a fixed order: utility library, hardware layer, start screen, then the
 * memory card. Each stage is announced on the debug printer through step, and the card's progress
 * is shown on the screen. The answer of the whole start is the one mountCard gives.
 */
#include "platform/hw_init.h"

#include "platform/debug_printer.h"
#include "platform/device_stubs.h"
#include "platform/fs_drives.h"
#include "platform/system_identity.h"
#include "zavt/system.h"
#include "zavt/utils_init.h"

namespace {

constexpr const char* kCardDrive = "S:";
// FS_CheckDrive's answers: no card, and two kinds of card without a file
// system.
constexpr int kNoCard = 11;
constexpr int kUnformatted = 13;
constexpr int kUnformattedToo = 16;

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kCyan = 0x00FFFF;
constexpr int kTitleSize = 20;
constexpr int kScreenTextSize = 12;
constexpr const char* kBanner = "Vantor Server - LINUX x86_64\r\n";

void step(const char* text) {
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "ZAVTS4_HW_Init", __LINE__);
  // Printed through "%s" so that a percent sign in the text is not taken as a format.
  DEBUG_Printf("%s", text);
}

void drawStartScreen() {
  GUI_SetColorA(kRed);
  GUI_SetSize(kTitleSize);
  GUI_Clear();
  GUI_SetColorA(kWhite);
  GUI_SetColorB(kCyan);
  GUI_Print("Zavorum\r\n");
  GUI_Print(kBanner);
  // This size stays set for the card messages that mountCard prints next.
  GUI_SetSize(kScreenTextSize);
}

// Mounts the memory card, formatting it when it has no file system.
int mountCard() {
  GUI_Print("SDCARD: ");
  // The drive layer answers 0 for "S:", so the start normally ends here.
  if (FS_MountDrive(kCardDrive) == 0) {
    GUI_Print("Ok!");
    return 0;
  }
  const int check = FS_CheckDrive(kCardDrive);
  if (check == kNoCard) {
    // For "S:" this is the length of the name, 2, so a missing card is reported as a failure.
    const int unmounted = FS_UnmountDrive(kCardDrive);
    GUI_Print("Não instalado!");
    GUI_Print("Erro");
    return unmounted;
  }
  if (check == kUnformatted || check == kUnformattedToo) {
    GUI_Print("formatando, aguarde...");
    FS_FormatDrive(kCardDrive);
    // The check made after formatting decides; the answer of the format itself is not looked at.
    const int recheck = FS_RecheckDrive(kCardDrive);
    GUI_Print(recheck == 0 ? "Ok!" : "Erro");
    return recheck;
  }
  if (check != 0) GUI_Print("Erro");
  return check;
}

}  // namespace

int HAL_Init() { return 0; }

int ZAVTS4_HW_Init(int, char**) {
  step("...");
  step("\r\nUtils init...");
  utils_init();
  step("\r\nUtils alloc init...");
  utils_alloc_init(0, 0);
  step("\r\nUtils hal...");
  HAL_Init();
  step("...");
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "ZAVTS4_HW_Init", __LINE__);
  DEBUG_Printf("\r\nZAVT-GUI init... Build Date:%s\r\n", HAL_GetBuildDate());
  // The display is drawn whatever the option says: there is none here.
  (void)ZAVT::sConsole::CommandLineContainArgument("-no-display");
  GUI_ClearState();
  step("...");
  drawStartScreen();
  // Comes after the start screen because it prints its result on it.
  return mountCard();
}
