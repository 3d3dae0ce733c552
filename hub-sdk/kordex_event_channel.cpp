// The hub's event channel: its two threads, the frame reader and the event
// decoder.
#include "hub-sdk/kordex_event_channel.h"

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "hub-sdk/kordex_cmd.h"
#include "hub-sdk/kordex_debug.h"
#include "hub-sdk/kordex_event_types.h"
#include "hub-sdk/kordex_sdk_options.h"
#include "platform/debug_printer.h"
#include "zavt/hub_wire_format.h"
#include "zavt/system.h"
#include "zavt/tcp_client.h"
#include "zavt/time_seam.h"
#include "zavt/timer_service.h"
#include "zavt/u_string.h"

namespace {

using namespace ZAVT::hubwire;

constexpr uint32_t kRegistered = 0x55AA;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kRetryPauseMs = 5000;
constexpr int kWatchdogPauseMs = 2000;
// Timer loads after a connection and after every frame (milliseconds of the
// timer service). Nothing acts on the close timer running out; the ping
// timer running out lets tkWDT send the keep-alive.
constexpr uint32_t kCloseTimerLoad = 55;
constexpr uint32_t kPingTimerLoad = 30;
// How long the reader waits for bytes before it looks at the stop flag
// again (real time: it bounds only how soon a stop is seen).
constexpr int kReadPollMs = 200;
// A keep-alive the hub does not take within this long is given up; the
// next read failure closes the connection.
constexpr int kKeepAliveSendMs = 1000;
constexpr int kMaxPieces = 50;
constexpr int kMaxValues = 100;
constexpr int kMaxTemplatePieces = 512;
// A biometric capture carries a whole template only with more pieces than
// this.
constexpr int kTemplatePiecesMin = 497;

std::atomic<uint32_t> g_registration{0};
std::atomic<uint32_t*> g_closeTimer{nullptr};
std::atomic<uint32_t*> g_pingTimer{nullptr};

// The event connection as tkWDT may use it. tkEventos is the only thread
// that connects and closes it, and it does both with g_socketLock held, so a
// keep-alive sent under the lock can only go to the event connection: never
// to a descriptor that was closed and handed to another open elsewhere.
std::mutex g_socketLock;
int g_socket = -1;          // guarded by g_socketLock
std::atomic<int> g_connected{0};

std::atomic<uint64_t> g_watchdogPasses{0};
std::atomic<uint64_t> g_keepAlivesSent{0};
std::atomic<uint64_t> g_connections{0};

bool controllerStopped(cKORDEX_CMD* handle) {
  cKORDEX_Controller* c = handle->controller;
  return c == nullptr || !cKORDEX_Controller::IsLive(c) || c->stop.load() != 0;
}

void loadTimers() {
  HAL_Timer_Word_Write(g_closeTimer.load(), kCloseTimerLoad);
  HAL_Timer_Word_Write(g_pingTimer.load(), kPingTimerLoad);
}

// A decimal text as the hub writes numbers, kept with the width of the
// field it goes to (the cast wraps, as a store into that width does).
long long number(const char* text) {
  return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
}
template <typename T>
T numberAs(const char* text) {
  return static_cast<T>(number(text));
}

// A Latin-1 text of the hub into a buffer of `size` bytes, as UTF-8, cut at
// a whole character.
void copyText(char* target, size_t size, const char* latin1) {
  if (target == nullptr || size == 0) return;
  u_string text = Latin1ToUtf8(latin1 != nullptr ? latin1 : "");
  text.truncate(size - 1);
  std::memcpy(target, text.data(), text.size());
  target[text.size()] = '\0';
}

// Splits `text` in place at `separator` into at most `max` pieces (the
// last one keeps the rest); the count.
int split(char* text, char separator, char** pieces, int max) {
  int count = 0;
  pieces[count++] = text;
  for (char* p = text; *p != '\0' && count < max; ++p) {
    if (*p == separator) {
      *p = '\0';
      pieces[count++] = p + 1;
    }
  }
  return count;
}

// The medium's printed code and the code class, by the code media type.
void fillCode(tpKORDEX_SDK_VANTOR_EVENT* event) {
  char text[32];
  switch (event->code_media_type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5: {
      event->code_class = event->code_media_type == 5 ? 2 : 1;
      // Type and number as ten hex digits, shown as "TTNNN.NNNNN".
      std::snprintf(text, sizeof text, "%02X%08X", event->code_media_type, event->code_number);
      std::snprintf(event->code_text, KORDEX_SDK_EVENT_CODE_SIZE, "%.5s.%s", text, text + 5);
      break;
    }
    case 4:
    case 7:
    case 9:
    case 10:
      event->code_class = 0;
      std::snprintf(event->code_text, KORDEX_SDK_EVENT_CODE_SIZE, "%03d,%05d",
                    static_cast<int>((event->code_number >> 16) & 0xFF),
                    static_cast<int>(event->code_number & 0xFFFF));
      break;
    case 8:
      event->code_class = 3;
      break;
    case 11:
      event->code_class = 5;
      break;
    default:
      event->code_class = event->code_media_type;
      break;
  }
}

// An access event (at least 21 pieces). True: to be delivered.
bool decodeAccess(char** piece, int count, tpKORDEX_SDK_VANTOR_EVENT* event, size_t extraSize) {
  if (count <= 20) {
    KORDEX_EVENT_DEBUG("EVENTO VALIDO ARGS<21 ERRO");
    return false;
  }
  KORDEX_EVENT_DEBUG("EVENTO VALIDO ARGS=%d", count);
  event->media_type = numberAs<uint8_t>(piece[3]);
  event->code_media_type = event->media_type;
  event->code_class = event->media_type;
  event->media_number_a = numberAs<uint32_t>(piece[4]);
  event->code_number2 = event->media_number_a;
  event->media_number_b = numberAs<uint32_t>(piece[5]);
  event->code_number = event->media_number_b;
  event->event_number = numberAs<uint16_t>(piece[1]);
  event->module1 = numberAs<uint8_t>(piece[8]);
  event->module2 = numberAs<uint8_t>(piece[9]);
  event->module3 = numberAs<uint8_t>(piece[10]);
  event->day = numberAs<uint8_t>(piece[11]);
  event->month = numberAs<uint8_t>(piece[12]);
  event->year = numberAs<uint16_t>(piece[13]);
  event->hour = numberAs<uint8_t>(piece[14]);
  event->minute = numberAs<uint8_t>(piece[15]);
  event->second = numberAs<uint8_t>(piece[16]);
  copyText(event->description, KORDEX_SDK_EVENT_DESC_SIZE, piece[17]);
  event->module4 = numberAs<uint8_t>(piece[18]);
  event->id1 = numberAs<uint32_t>(piece[19]);
  event->id2 = numberAs<uint32_t>(piece[20]);
  copyText(event->extra, extraSize, count > 21 ? piece[21] : " ");

  if (count == 21) {
    std::memset(event->values, 0, sizeof event->values);
  } else if (count > 22) {
    char* numbers[kMaxValues];
    const int n = split(piece[22], ';', numbers, kMaxValues);
    if (n > KORDEX_SDK_EVENT_VALUES - 1) {
      for (int i = 0; i < KORDEX_SDK_EVENT_VALUES; ++i)
        event->values[i] = numberAs<int32_t>(numbers[i]);
    }
  }
  fillCode(event);
  return true;
}

// A biometric capture (type 4). True: the template is whole, to be
// delivered.
bool decodeCapture(char** piece, int count, tpKORDEX_SDK_VANTOR_EVENT* event, size_t extraSize) {
  KORDEX_EVENT_DEBUG("EVENTO CAPTURANDO BIOMETRIA");
  if (count <= 11) {
    KORDEX_EVENT_DEBUG("ERRO ARGS<12");
    return false;
  }
  event->event_number = numberAs<uint16_t>(piece[1]);
  event->module1 = numberAs<uint8_t>(piece[3]);
  event->code_number = numberAs<uint32_t>(piece[4]);
  event->code_number2 = 0;
  event->day = numberAs<uint8_t>(piece[5]);
  event->month = numberAs<uint8_t>(piece[6]);
  event->year = numberAs<uint16_t>(piece[7]);
  event->hour = numberAs<uint8_t>(piece[8]);
  event->minute = numberAs<uint8_t>(piece[9]);
  event->second = numberAs<uint8_t>(piece[10]);
  event->media_type = 5;
  event->code_media_type = 5;
  event->code_class = 2;
  copyText(event->extra, extraSize, count >= 13 ? piece[12] : " ");

  char* bytes[kMaxTemplatePieces];
  const int n = split(piece[11], ' ', bytes, kMaxTemplatePieces);
  if (n <= kTemplatePiecesMin) return false;
  std::string code;
  for (int i = 0; i < n; ++i) {
    code += bytes[i];
    code += ' ';
  }
  copyText(event->code_text, KORDEX_SDK_EVENT_CODE_SIZE, code.c_str());
  event->template_position = static_cast<uint16_t>(event->code_number & 0xFFFF);
  return true;
}

// The reader's record, with its three buffers.
struct OwnedEvent {
  tpKORDEX_SDK_VANTOR_EVENT event{};
  char description[KORDEX_SDK_EVENT_DESC_SIZE] = {};
  char code[KORDEX_SDK_EVENT_CODE_SIZE] = {};
  char extra[KORDEX_SDK_EVENT_EXTRA_SIZE] = {};
  OwnedEvent() {
    event.description = description;
    event.code_text = code;
    event.extra = extra;
  }
};

}  // namespace

void TrataEvento(cKORDEX_CMD* handle, char* text, tpKORDEX_SDK_VANTOR_EVENT* event,
                 bool decodeOnly, size_t extraSize) {
  if (text == nullptr || event == nullptr) return;
  event->code_number = 0;
  event->code_number2 = 0;
  event->code_media_type = 0;
  KORDEX_EVENT_DEBUG("RECEBEU: %s", text);

  char* piece[kMaxPieces];
  const int count = split(text, static_cast<char>(kEventSeparator), piece, kMaxPieces);
  if (count <= 2) {
    KORDEX_EVENT_DEBUG("ERRO");
    return;
  }
  event->type = numberAs<uint8_t>(piece[2]);
  if (event->description != nullptr) std::memset(event->description, 0, KORDEX_SDK_EVENT_DESC_SIZE);
  if (event->code_text != nullptr) std::memset(event->code_text, 0, KORDEX_SDK_EVENT_CODE_SIZE);

  const int type = event->type;
  bool deliver = false;
  if (EVENT_GROUP_Access(type) == 0 || type == VANTOR_EVT_NO_EVENT_ONLY_STATUS ||
      type == VANTOR_EVT_MIDIA_BACKLIST_DONT_REGISTER_EVENT || type == VANTOR_EVT_MIDIA_DONT_SHOW) {
    deliver = decodeAccess(piece, count, event, extraSize);
  } else if (type == VANTOR_EVT_DADO_CAPTURADO_BIOMETRIA) {
    deliver = decodeCapture(piece, count, event, extraSize);
  } else if (type == VANTOR_EVT_DADO_ERRO_CAPTURA_MIDIA) {
    KORDEX_EVENT_DEBUG("EVENTO ERRO CAPTURA MIDIA");
    deliver = true;
  } else {
    KORDEX_EVENT_DEBUG(
        "EVENTO: ALGO DEU ERRADO, NÃO CONHEÇO ESTE TIPO DE EVENTO. CONTATE O SUPORTE TÉCNICO");
  }
  if (!deliver || decodeOnly || handle == nullptr) return;
  KORDEX_SDK_EventCallBackRoutine callback = handle->eventCallback.load();
  if (callback == nullptr) return;
  KORDEX_EVENT_DEBUG("CALLBACK ENTER");
  callback(handle->callbackUserData.load(), *event);
  KORDEX_EVENT_DEBUG("CALLBACK EXIT");
}

void* KORDEX_SDK_EventDecode(cKORDEX_CMD* handle, char* text, tpKORDEX_SDK_VANTOR_EVENT* event) {
  if (text == nullptr) return nullptr;
  TrataEvento(handle, text, event, true, std::strlen(text) + 1);
  return nullptr;
}

void cKORDEX_CMD::EventDecode(const char* text, tpKORDEX_SDK_VANTOR_EVENT& event) {
  if (text == nullptr) return;
  std::string copy(text);
  KORDEX_SDK_EventDecode(this, copy.data(), &event);
}

int KORDEX_SDK_Events_Connected() { return g_connected.load() != 0 ? 0 : 1; }

KORDEX_SDK_EVENT_COUNTERS KORDEX_SDK_EventCounters() {
  KORDEX_SDK_EVENT_COUNTERS c;
  c.watchdogPasses = g_watchdogPasses.load();
  c.keepAlivesSent = g_keepAlivesSent.load();
  c.connections = g_connections.load();
  return c;
}

void* KORDEX_SDK_EventRegCallBackRoutine(cKORDEX_CMD* handle,
                                         KORDEX_SDK_EventCallBackRoutine callback) {
  if (handle == nullptr) return nullptr;
  uint32_t expected = 0;
  if (!g_registration.compare_exchange_strong(expected, kRegistered)) return nullptr;
  // Stored before the reader starts, so that no event of the first
  // connection finds the callback missing.
  handle->eventCallback.store(callback);
  StartEventTasks(handle);
  return nullptr;
}

void StartEventTasks(cKORDEX_CMD* handle) {
  g_closeTimer.store(HAL_Timer_Add_WithName(16, "TimerCloseConnEventos"));
  g_pingTimer.store(HAL_Timer_Add_WithName(16, "TimerPingConnEventos"));
  std::thread(tkEventos, handle).detach();
  std::thread(tkWDT).detach();
}

void tkEventos(cKORDEX_CMD* handle) {
  ZAVT::sSystem::SetThreadName("tkEventos");
  g_connected.store(0);
  ZAVT::TcpClient tcp;
  OwnedEvent record;
  char frame[kEventTextMax + 1];
  uint8_t chunk[4096];

  while (!controllerStopped(handle)) {
    g_connected.store(0);
    std::string address;
    {
      const auto target = handle->LinkTarget();
      std::lock_guard lock(target->mutex);
      address = target->address;
    }
    const HubAddress hub = ParseHubAddress(address);
    const int port = handle->eventPort;
    if (!hub.valid || tcp.Connect(hub.host.c_str(), port, kConnectTimeoutMs) != 0) {
      KORDEX_EVENT_DEBUG("CONECTANDO");
      vantor::timeseam::sleepMs(kRetryPauseMs);
      continue;
    }
    {
      std::lock_guard lock(g_socketLock);
      g_socket = tcp.Socket();
      g_connected.store(1);
    }
    g_connections.fetch_add(1);
    loadTimers();
    bool inFrame = false;
    size_t length = 0;

    while (true) {
      vantor::timeseam::sleepMs(1);
      if (controllerStopped(handle)) break;
      pollfd p{tcp.Socket(), POLLIN, 0};
      if (::poll(&p, 1, kReadPollMs) == 0) continue;
      int n;
      {
        std::lock_guard lock(g_socketLock);
        n = tcp.Receive(chunk, sizeof chunk, 0);
        if (n < 0) {
          g_socket = -1;
          g_connected.store(0);
          tcp.Close();
        }
      }
      if (n == 0) continue;
      KORDEX_EVENT_DEBUG("CONECTADO");
      if (n < 0) {
        KORDEX_EVENT_DEBUG("CONEXÃO FECHADA");
        break;
      }
      for (int i = 0; i < n; ++i) {
        const uint8_t byte = chunk[i];
        if (byte == kEventStart) {
          // Outside a frame it opens one; inside, the frame starts again.
          inFrame = true;
          length = 0;
        } else if (!inFrame) {
          continue;
        } else if (byte == kEventEnd) {
          frame[length] = '\0';
          inFrame = false;
          TrataEvento(handle, frame, &record.event, false, sizeof record.extra);
          loadTimers();
        } else if (length >= kEventTextMax) {
          inFrame = false;  // longer than any event: dropped whole
        } else {
          frame[length++] = static_cast<char>(byte);
        }
      }
    }

    {
      std::lock_guard lock(g_socketLock);
      g_socket = -1;
      g_connected.store(0);
      tcp.Close();
    }
    KORDEX_EVENT_DEBUG("CONEXÃO FECHADA");
  }
  KORDEX_EVENT_DEBUG("SAINDO");
}

void tkWDT() {
  ZAVT::sSystem::SetThreadName("tkWDT");
  for (;;) {
    uint32_t* ping = g_pingTimer.load();
    if (HAL_Timer_Word_Read(ping) == 0) {
      HAL_Timer_Word_Write(ping, kPingTimerLoad);
      std::lock_guard lock(g_socketLock);
      if (g_socket >= 0 &&
          u_tcp_send_wait(g_socket, kEventKeepAlive, sizeof kEventKeepAlive, kKeepAliveSendMs) ==
              static_cast<int>(sizeof kEventKeepAlive))
        g_keepAlivesSent.fetch_add(1);
    }
    g_watchdogPasses.fetch_add(1);
    vantor::timeseam::sleepMs(kWatchdogPauseMs);
  }
}
