/*
 * Keeps the SDK's process-wide options and runs the start and end of a handle, next to a few calls
 * with fixed answers. Two markers on the handle steer this: the start marker makes a repeated
 * start do nothing and tells the end function to stop the controller, while the started marker
 * makes cKORDEX_Start refuse and the end function delete the handle. The handles built on the way
 * go into a list guarded by a mutex.
 */
#include "hub-sdk/kordex_sdk_options.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hub-sdk/kordex_command.h"
#include "hub-sdk/kordex_debug.h"
#include "zavt/system.h"
#include "zavt/time_seam.h"

tpOPTIONS_KORDEX_SDK options_kordex_sdk;

namespace {

constexpr const char* kBuildDate = "Mar  5 2024";
constexpr const char* kBuildTime = "13:28:54";
constexpr size_t kMaxOptionWords = 50;

// Handles that cKORDEX_Start builds: nothing refers to them afterwards, so
// they are kept here for the life of the process.
std::mutex g_startedMutex;
// The list is itself allocated and not deleted, so no destructor takes it away at process exit.
// Hold g_startedMutex to touch it.
std::vector<cKORDEX_CMD*>* g_startedHandles = new std::vector<cKORDEX_CMD*>;  // guarded

int switchValue(const char* name) {
  return ZAVT::sConsole::CommandLineContainArgument(name) ? 1 : 0;
}

// The start-up sequence of a handle (debug lines carry its name, "Start").
int Start(int clientId, cKORDEX_CMD* handle, const char* hubAddress) {
  KORDEX_DEBUG("%s", "");
  KORDEX_DEBUG("%s", "");
  const char* address = (hubAddress == nullptr || hubAddress[0] == '\0') ? "127.0.0.1" : hubAddress;
  KORDEX_DEBUG("%s", address);
  // With no handle there are no markers to keep and no controller to
  // start: nothing more to do.
  if (handle == nullptr) return 0;
  // A second start with the marker still set skips the whole block, so no further handle is built
  // for it.
  if (handle->startMarker.load() != KORDEX_SDK_MARKER_SET) {
    handle->startMarker.store(KORDEX_SDK_MARKER_SET);
    // KORDEX_SDK_End leaves this flag at 1; it must be cleared here, or a restarted handle's
    // controller would still be told to stop.
    if (handle->controller != nullptr) handle->controller->stop.store(0);
    cKORDEX_SDK_Set_PCDelay(handle, 0);
    cKORDEX_Start(clientId, handle, address);
  }
  // Undoes the mark that cKORDEX_Start has just set. After this sequence KORDEX_SDK_End therefore
  // stops the controller but does not delete the caller's handle.
  handle->startedMarker.store(0);
  return 0;
}

}  // namespace

int KORDEX_SDK_StartUpArgs(int clientId, cKORDEX_CMD* handle, const char* hubAddress,
                           int commandPort, int eventPort, int thirdPort) {
  KORDEX_PRINT("...");
  if (handle != nullptr) return 0;
  options_kordex_sdk.port_command.store(commandPort);
  options_kordex_sdk.port_event.store(eventPort);
  options_kordex_sdk.port_third.store(thirdPort);
  options_kordex_sdk.dbg_eventos.store(switchValue("-dbgeventos"));
  options_kordex_sdk.dbg_sinc.store(switchValue("-dbgcontroladoras"));
  options_kordex_sdk.dbg_sinc.store(switchValue("-dbgsinc"));
  options_kordex_sdk.dbg_eventos.store(switchValue("-dbgeventos"));
  options_kordex_sdk.cfg_md5_ignore.store(switchValue("-cfg_md5_ignore"));
  options_kordex_sdk.dbg_sdk.store(switchValue("-dbg-sdk"));
  return Start(clientId, handle, hubAddress);
}

int KORDEX_SDK_Start(int clientId, cKORDEX_CMD* handle, const char* hubAddress) {
  char address[KORDEX_HUB_ADDRESS_SIZE];
  KORDEX_CopyText(address, sizeof address, hubAddress);
  return Start(clientId, handle, address);
}

// The handle built here is a separate object: `handle` only carries the marker that refuses a
// second call. A null `handle` has no marker, so each such call builds another one.
int cKORDEX_Start(int clientId, cKORDEX_CMD* handle, const char* hubAddress) {
  if (handle != nullptr && handle->startedMarker.load() == KORDEX_SDK_MARKER_SET) {
    KORDEX_PRINT("JA ESTA INICIADO");
    return 0;
  }
  KORDEX_PRINT("START");
  if (handle != nullptr) handle->startedMarker.store(KORDEX_SDK_MARKER_SET);
  KORDEX_DEBUG("%s", hubAddress != nullptr ? hubAddress : "");
  auto* started = new cKORDEX_CMD(clientId, hubAddress);
  started->waitTimeout.store(1000);
  std::lock_guard lock(g_startedMutex);
  g_startedHandles->push_back(started);
  return 0;
}

// The controller is told to stop before the handle can be deleted, because it is reached through
// the handle. A handle with neither marker set is left as it is.
int KORDEX_SDK_End(cKORDEX_CMD* handle) {
  if (handle == nullptr) return 0;
  if (handle->startMarker.load() == KORDEX_SDK_MARKER_SET) {
    if (handle->controller != nullptr) handle->controller->stop.store(1);
    handle->startMarker.store(0);
  }
  if (handle->startedMarker.load() == KORDEX_SDK_MARKER_SET) {
    handle->startedMarker.store(0);
    delete handle;
  }
  return 0;
}

// Works on a copy, so `text` is not changed. Words after the first 50 are not looked at, and the
// mode is only ever switched on here: a text without the word does not clear it.
int KORDEX_SDK_SetOptions(void*, char* text) {
  if (text == nullptr) return 0;
  std::string all(text);
  size_t words = 0;
  size_t pos = 0;
  while (words < kMaxOptionWords) {
    // Skips runs of blanks, so several in a row do not count as empty words.
    pos = all.find_first_not_of(' ', pos);
    if (pos == std::string::npos) break;
    const size_t end = all.find(' ', pos);
    const std::string word = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    ++words;
    if (word == "-drasnel") options_kordex_sdk.customer_mode.store(1);
    if (end == std::string::npos) break;
    pos = end;
  }
  return 0;
}

// The text has 41 characters, so 42 bytes are written with the terminating zero. A null `out` just
// returns the length.
int KORDEX_SDK_BuildDate(char* out) {
  const std::string text = std::string("Zavorum. KORDEX SDK: ") + kBuildDate + " " + kBuildTime;
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

const char* KORDEX_SDK_Error_Description(cKORDEX_CMD*, int code) {
  return code == 1 ? "INVALID RESPONSE" : "UNKNOW";
}

int KORDEX_SDK_DoNothing() { return 0; }

int KORDEX_SDK_AutoMessage(cKORDEX_CMD*, int) { return 0; }

int KORDEX_SDK_Log(cKORDEX_CMD*, int) { return 0; }

// Takes any arguments and reads none of them.
int cKORDEX_SDK_FindCKordex(...) { return 1; }

int cKORDEX_SDK_FindCKordex_WithCallback(...) {
  vantor::timeseam::sleepMs(100);
  // There is no return statement after this: the function is declared [[noreturn]] and relies on
  // Exit not coming back.
  ZAVT::sSystem::Exit(1, "cKORDEX_SDK_FindCKordex_WithCallback", false);
}
