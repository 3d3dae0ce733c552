#pragma once
// The hub handle `cKORDEX_CMD` and the connection state it owns,
// `cKORDEX_Controller`: their life, the transport settings of the two
// protocol contexts, and the record of the last exchange.
//
// A handle selects the HTTPS command transport when it is initialised: every
// command is then one HTTPS exchange made by the protocol library
// (zavt/protocolo.h), and the raw TCP command link is not started.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub-sdk/kordex_sdk_types.h"
#include "zavt/protocolo.h"
#include "zavt/u_semaphore.h"
#include "zavt/u_string.h"

// Values of the start-up markers of a handle.
inline constexpr uint32_t KORDEX_SDK_MARKER_SET = 0x55AA;

// Size of the handle's hub address text (terminating zero included).
inline constexpr size_t KORDEX_HUB_ADDRESS_SIZE = 100;

// Outcome of a handle's last exchange with its hub.
enum KORDEX_EXCHANGE_OUTCOME : int32_t {
  KORDEX_EXCHANGE_NONE = 0,      // no exchange yet
  KORDEX_EXCHANGE_ANSWERED = 1,  // a reply arrived
  KORDEX_EXCHANGE_BUSY = 2,      // the hub answered busy
  KORDEX_EXCHANGE_NO_REPLY = 3,  // no reply (refused, reset, TLS failure, time-out, bad reply)
};

struct tpKORDEX_LAST_EXCHANGE {
  KORDEX_EXCHANGE_OUTCOME outcome = KORDEX_EXCHANGE_NONE;
  int64_t wallMs = 0;       // system clock, ms since the epoch
  int64_t monotonicMs = 0;  // time seam's monotonic clock
  std::string error;        // why no reply came ("" otherwise)
};

// The hub address as the TCP command link reads it when it connects. The
// handle and the link threads of its controllers share it, so a link thread
// that outlives its handle never reads the handle's freed memory.
struct KORDEX_LINK_TARGET {
  std::mutex mutex;
  std::string address;  // guarded by mutex: "<host>" or "<host>:<port>"
};

class cKORDEX_Controller {
 public:
  cKORDEX_Controller();
  ~cKORDEX_Controller();
  cKORDEX_Controller(const cKORDEX_Controller&) = delete;
  cKORDEX_Controller& operator=(const cKORDEX_Controller&) = delete;

  // Joins every directive thread, in the order they started, and empties the
  // list. 0.
  int WaitSendAllDirectiveCommands();
  // Adds a directive thread to the list (it is joined at teardown). Threads
  // of the list whose `finished` flag is set are joined and dropped first, so
  // a long-lived controller does not collect ended threads; a thread added
  // without a flag stays until teardown.
  void AddDirectiveThread(std::thread* thread,
                          std::shared_ptr<std::atomic<bool>> finished = nullptr);
  // How many directive threads the list holds, and how many of those have
  // ended (set their flag) without being joined yet.
  size_t DirectiveThreadCount();
  size_t EndedDirectiveThreadCount();

  // Whether `controller` is alive: teardown runs in the background, so
  // callers that must know when it has finished ask here.
  static bool IsLive(const cKORDEX_Controller* controller);

  std::thread* connectionThread = nullptr;  // tkConectar in TCP mode; null in web mode
  // Held around every command on this hub (KORDEX_Take / KORDEX_Release).
  std::mutex commandLock;

  u_SM_HANDLE semaphore = nullptr;  // taken and released only at teardown

  // The two protocol contexts and the raw link's receive buffer are used
  // only by the holder of commandLock (and the link thread that feeds the
  // receive context).
  tpPROTOCOLO_CTX transmit{};
  tpPROTOCOLO_CTX receive{};
  uint8_t receiveBuffer[2048] = {};

  // Link words: written by the link thread, read by the commands without a
  // lock.
  std::atomic<int32_t> linkUp{0};
  std::atomic<int32_t> closeRequest{0};
  std::atomic<int32_t> socket{-1};
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> threadEnded{0};
  std::atomic<uint8_t> reconnect{0};
  std::atomic<int32_t> threadRunning{0};
  int32_t linkMode = 0;
  std::atomic<int32_t> connectRequest{0};
  // Link threads started for this controller that have not yet left it
  // (counted before the thread starts, uncounted as its last step): the
  // teardown frees the controller only once this is 0.
  std::atomic<int32_t> linkThreads{0};

 private:
  struct DirectiveThread {
    std::thread* thread = nullptr;
    std::shared_ptr<std::atomic<bool>> finished;  // null: only teardown joins it
  };
  std::mutex directiveMutex_;
  std::list<DirectiveThread> directiveThreads_;  // guarded by directiveMutex_
};

struct tpKORDEX_SDK_VANTOR_USER;
struct tpKORDEX_SDK_VANTOR_MEDIA;

class cKORDEX_CMD {
 public:
  // Stores the client id and initialises the handle for the hub address.
  cKORDEX_CMD(int clientId, const char* hubAddress);
  // The same with the address as four bytes (dotted decimal).
  cKORDEX_CMD(int clientId, unsigned char* address);
  // Stores the client id only: no controller until initialize().
  explicit cKORDEX_CMD(int clientId);
  // The controllers are torn down in the background (cKordexDeleteLater).
  ~cKORDEX_CMD();
  cKORDEX_CMD(const cKORDEX_CMD&) = delete;
  cKORDEX_CMD& operator=(const cKORDEX_CMD&) = delete;

  // Builds a new controller and sets up both contexts for the address. On a
  // live handle the old controller is kept, idle, until the handle goes.
  int initialize(const char* hubAddress);
  // A new hub address for the TCP link and the event channel (the web
  // address of the contexts is not rebuilt).
  void SetIp(const char* hubAddress);
  // SDK debug switch and the handle's debug mode.
  void SetDebugMode(bool on);

  // Forwarding members.
  KORDEX_SDK_RESULT Connected();
  KORDEX_SDK_RESULT WaitConnection();
  u_string BuildDate();
  int Log(int value);
  int AutoMessage(int value);
  // User commands (kordex_user_commands.h).
  static int UserName_CONTROLLER_MAX_LENGHT();
  static int UserName_MAX_LENGHT();
  static int USER_SURNAME_MAX_LENGHT();
  static int USER_FIELDx_MAX_LENGHT(int n);
  static int USER_DOCUMENT_MAX_LENGHT();
  static int USER_PHONE_MAX_LENGHT();
  int USER_DataAlloc(tpKORDEX_SDK_VANTOR_USER* user);
  int USER_DataFree(tpKORDEX_SDK_VANTOR_USER* user);
  KORDEX_SDK_RESULT UserAdd(tpKORDEX_SDK_VANTOR_USER* user, char* errorText, int* errorClass);
  KORDEX_SDK_RESULT UserRead(tpKORDEX_SDK_VANTOR_USER* user, char* errorText);
  KORDEX_SDK_RESULT UserDelete(uint32_t hubUserId, char* errorText);
  KORDEX_SDK_RESULT UserEraseCounters(uint32_t hubUserId, char* errorText);
  KORDEX_SDK_RESULT User_VacancyCounterSetValue(uint32_t hubUserId, int value, char* errorText);
  KORDEX_SDK_RESULT User_VacancyCounterGetValue(uint32_t hubUserId, int* value, char* errorText);
  static int UserSplitName(tpKORDEX_SDK_VANTOR_USER* user, const char* userText);
  // Media commands (kordex_media_commands.h).
  int MEDIA_DataAlloc(tpKORDEX_SDK_VANTOR_MEDIA* media);
  void MEDIA_DataFree(tpKORDEX_SDK_VANTOR_MEDIA* media);
  KORDEX_SDK_RESULT MediaAdd(tpKORDEX_SDK_VANTOR_MEDIA* media, char* errorText, int* errorClass,
                             int* firstValue, int* secondValue);
  KORDEX_SDK_RESULT MediaRead(tpKORDEX_SDK_VANTOR_MEDIA* media, char* errorText, int* errorClass);
  KORDEX_SDK_RESULT MediaDelete(uint32_t hubMediaId, char* errorText, int* errorClass);
  KORDEX_SDK_RESULT MediaCheckCode(const char* code, char* textOut, int textSize,
                                   unsigned char* hubTypeOut, unsigned* firstOut,
                                   unsigned* secondOut);

  // Messages (kordex_messages.h).
  KORDEX_SDK_RESULT SendMessage(const char* text);
  KORDEX_SDK_RESULT SendMessage2(const char* text, int a, int b, int c);
  KORDEX_SDK_RESULT SendMessageTyped(const char* text, int a);
  KORDEX_SDK_RESULT SendMessageTyped2(const char* text, int a, int b);
  KORDEX_SDK_RESULT SendMessage_SincEND();
  // Media codes (kordex_media_codes.h); BarCodeGen_OffLine forwards to the
  // same function as BarCodeGen.
  KORDEX_SDK_RESULT PassWordGen(const char* text, char* codeOut, unsigned char* typeOut,
                                unsigned* first, unsigned* second);
  static int BarCode_CheckValidType(int type);
  KORDEX_SDK_RESULT BarCodeCheck(const char* code, int* first, int* second, int* third,
                                 void* reserved, char* errorText, int* errorClass);
  KORDEX_SDK_RESULT BarCodeGen(int type, unsigned* number, char* codeOut, int value,
                               void* reserved, char* errorText, int* errorClass);
  KORDEX_SDK_RESULT BarCodeGen_OffLine(int type, unsigned* number, char* codeOut, int value,
                                       void* reserved, char* errorText, int* errorClass);

  // Decodes one event text (a private copy of it) into `event` without
  // delivering it (kordex_event_channel.h for the record's buffers).
  void EventDecode(const char* text, tpKORDEX_SDK_VANTOR_EVENT& event);

  // Callbacks given to the protocol library.
  static int psend(const void* context);
  static void pdelay(unsigned count);
  // Hub discovery's helpers: count x 10 ms, and the UDP send callback.
  static void pdelay10(unsigned count);
  static int psendUdp(const void* context);

  // Copy of the last exchange record.
  tpKORDEX_LAST_EXCHANGE LastExchange() const;
  void RecordExchange(KORDEX_EXCHANGE_OUTCOME outcome, const std::string& error);

  // The address the TCP command link connects to (kept with hubAddress).
  std::shared_ptr<KORDEX_LINK_TARGET> LinkTarget() const { return linkTarget_; }

  // Fields, in the order of the handle's record.
  int32_t clientId = 0;
  std::atomic<int32_t> initialised{0};
  u_string text1, text2, text3;  // created and destroyed with the handle; unused
  char hubAddress[KORDEX_HUB_ADDRESS_SIZE] = {};
  uint16_t commandPort = 1003;
  uint16_t eventPort = 1005;
  uint16_t thirdPort = 1006;
  std::atomic<int32_t> debugMode{0};
  std::atomic<uint32_t> waitTimeout{0};  // ms; below 1000 means 5000
  std::atomic<int32_t> retryCount{0};    // sends again while the hub answers busy
  std::atomic<KORDEX_SDK_EventCallBackRoutine> eventCallback{nullptr};
  std::atomic<void*> callbackUserData{nullptr};
  cKORDEX_Controller* controller = nullptr;
  std::atomic<uint32_t> startedMarker{0};
  std::atomic<uint32_t> startMarker{0};

 private:
  // Controllers replaced by a later initialize(), kept until the handle goes.
  std::vector<cKORDEX_Controller*> retired_;
  const std::shared_ptr<KORDEX_LINK_TARGET> linkTarget_ = std::make_shared<KORDEX_LINK_TARGET>();
  mutable std::mutex exchangeMutex_;
  tpKORDEX_LAST_EXCHANGE lastExchange_;  // guarded by exchangeMutex_
};

// What discovery's UDP send callback finds at offset 88 of its context.
struct tpKORDEX_UDP_TARGET {
  int socket = -1;
  uint8_t address[16] = {};  // a sockaddr_in
};

// Tears a controller down: stops its link, joins its threads, frees its
// semaphore and contexts and deletes it.
void cKordexDeleteLater(cKORDEX_Controller* controller);

// The sleep callback of the protocol contexts.
void psleep(uint32_t ms);

// Process-wide PC delay: KORDEX_SDK_DelayTaks sleeps count x delay ms.
void KORDEX_SDK_DelayTaks(int count);
void cKORDEX_SDK_Set_PCDelay(cKORDEX_CMD* handle, int value);

void KORDEX_SDK_SetcKordexIP(cKORDEX_CMD* handle, const char* hubAddress);
// Reply time-out (seconds) of both contexts.
void KORDEX_SDK_SetTimeOutSec(cKORDEX_CMD* handle, unsigned seconds);
// The handle's wait time-out (ms); a null handle is ignored.
void KORDEX_SDK_SetWaitConnectionTimeOut(cKORDEX_CMD* handle, unsigned ms);
