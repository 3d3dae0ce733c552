#pragma once
// What the platform answers about the machine it runs on: the fixed
// identity of the Linux platform and the board model, detected from the
// kernel's files (read under the platform root, machine_root.h).
#include "zavt/u_string.h"

// Write "LINUX" / "I DONT KNOW" into `buffer` (12 bytes at least); 0.
int HAL_OS_GetComputerName(char* buffer);
int HAL_OS_GetUserName(char* buffer);
// -1: true (the platform is 64-bit).
int HAL_OS_Is64Bits();
// When the platform layer was built, as the compiler writes it
// ("Mar  5 2024 13:28:54").
const char* HAL_GetBuildDate();
// "x86_64-Intel".
const char* HAL_GetPlatformName();
// The model text of the board: "K7402" on this platform.
const char* HAL_GetModelName();

// Board numbers HAL_GetHardwareModel answers; the serial driver and other
// device code of the maker's boards choose their settings by them.
enum HAL_HardwareModel : int {
  HAL_MODEL_UNDEFINED = -1,
  HAL_MODEL_K40617_M0 = 2,
  HAL_MODEL_K40617_M1 = 3,
  HAL_MODEL_K40617_M2 = 4,
  HAL_MODEL_K40617_M3 = 5,
  HAL_MODEL_K40617_M4 = 6,
  HAL_MODEL_K7301 = 7,
  HAL_MODEL_K7402 = 9,
  HAL_MODEL_K7503 = 16,
  HAL_MODEL_ANDROID = 18,
  HAL_MODEL_K41617_NANOPI_M1 = 29,
  HAL_MODEL_K41617_NANOPI_M3 = 30,
  HAL_MODEL_K40617_M3_K45617 = 31,
};

// The board the program runs on: its number, with its code ("UNDEF" when
// unknown) and description ("NOT DEFINED") in the two texts.
int HAL_GetHardwareModel(u_string& code, u_string& description);

namespace vantor::platform {

// Replaces the model text HAL_GetModelName answers (a text that lives as long
// as the program, such as a literal) and returns the one it replaces; null
// puts back this platform's own. Tests play the maker's other boards with it.
const char* setModelName(const char* model);

// Replaces the model text for the life of the object.
class ScopedModelName {
 public:
  explicit ScopedModelName(const char* model) : previous_(setModelName(model)) {}
  ~ScopedModelName() { setModelName(previous_); }
  ScopedModelName(const ScopedModelName&) = delete;
  ScopedModelName& operator=(const ScopedModelName&) = delete;

 private:
  const char* previous_;
};

}  // namespace vantor::platform
