#pragma once
// The serial-port driver: up to four UARTs (UART0 to UART3) on Linux
// terminal devices, configured raw from a port record, each with a table of
// small per-port functions the device code calls without knowing which
// port it talks to.
//
// Device names are machine paths (machine_root.h): "/dev/ttyUSB0" is opened
// under the setting platform_root. A record with an empty device name takes
// it from "DEVS.ZAV" in the data folder (section "SERIAIS", keys "UART0" to
// "UART3"; "/dev/null" for UART0 to UART2 and "/dev/ttyUSB0" for UART3 when
// missing).
//
// A port opened with a receive task has one thread ("tkSerialReceive") that
// hands every received byte to the record's receive callback and watches the
// device: a device that disappears (a USB adapter unplugged) is reported,
// its descriptor closed, and the device reopened when it comes back, by the
// same task. The task polls the descriptor; no signal is used, so no other
// thread's call is ever interrupted by the port.
//
// Lifecycle of a record's state: closed (0) → open (1) → lost (2) → open
// (1) …; HW_SERIAL_Close sets closing (3), waits for the receive task to end
// and then frees the port's block (state 0). Sends and reads take the port's
// busy flag, so one transfer runs at a time on a port.
#include <atomic>
#include <cstdint>

struct tpSERIAL_PLT;  // the port's private block (hw_serial.cpp)

enum SERIAL_State : uint8_t {
  SERIAL_CLOSED = 0,
  SERIAL_OPEN = 1,
  SERIAL_LOST = 2,  // device gone; the receive task waits for it
  SERIAL_CLOSING = 3,
};

constexpr int SERIAL_UARTS = 4;
constexpr int SERIAL_DEVNAME_BYTES = 101;  // up to 100 bytes and the terminator

struct tpSERIAL {
  tpSERIAL_PLT* plt = nullptr;  // null while the port has no block
  int32_t baudrate = 115200;  // 1200 … 230400; any other value means 115200
  uint8_t stopbits = 0;       // 0 one stop bit, 2 two; other values are refused
  uint8_t databits = 8;       // 5, 6, 7; any other value means 8
  uint8_t parity = 0;         // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t uart = 0;           // 0-3
  uint8_t dropZero = 0;       // non-zero: received 0 bytes are not delivered
  std::atomic<uint8_t> state{SERIAL_CLOSED};  // SERIAL_State

  // Per-port entries, installed by HW_SERIAL_Init for the record's UART.
  int (*sendChar)(char c) = nullptr;
  int (*inputReady)() = nullptr;  // 0
  int (*sendText)(const char* text) = nullptr;
  int (*sendBytes)(const uint8_t* data, int length) = nullptr;
  int (*getChar)(int count) = nullptr;  // HW_SERIAL_GetChar
  int (*portReady)() = nullptr;         // 1
  void (*flushInput)() = nullptr;       // drops what waits, empties the last-byte slot

  void* userHook = nullptr;               // cleared when the glue closes the port
  void (*rxCallback)(uint8_t byte) = nullptr;  // null: the task only watches the device
  void (*glueHook1)() = nullptr;
  void (*glueHook2)() = nullptr;
  void (*glueHook3)() = nullptr;
  int (*setRTS)(int value) = nullptr;  // act only while the port is open with a block
  int (*setDTR)(int value) = nullptr;
  int (*close)() = nullptr;  // the glue's close routine of the UART

  char devname[SERIAL_DEVNAME_BYTES] = {};  // empty: from the configuration file
  std::atomic<uint8_t> rxPaused{0};  // non-zero: bytes are read but not delivered
};

// Opens and configures the port, and with `startReceiveTask` starts its
// receive task. 0 on success; 1 on failure (the port is then closed and has
// no block; the reason is logged as a warning).
int HW_SERIAL_Init(tpSERIAL* serial, bool startReceiveTask);
// Closes the port: waits for its receive task to end, closes the device and
// frees the block. 1 for a null record, else 0.
int HW_SERIAL_Close(tpSERIAL* serial);
// Applies the record's baud rate to the open port. 0, or 1.
int HW_SERIAL_SetBaudRate(tpSERIAL* serial);
// Sends `length` bytes; the count written, or -1 when the port is not open.
int _send(tpSERIAL* serial, const uint8_t* data, int length);
int HW_SERIAL_SendText(tpSERIAL* serial, const char* text);
// One received byte (0-255) or -1, trying up to `count` times 1 ms apart
// (0: once, without waiting).
int HW_SERIAL_GetChar(tpSERIAL* serial, int count);
// Value 0 (low 16 bits) asserts the line, any other drops it. 1.
int HW_SERIAL_SetRTS(tpSERIAL_PLT* plt, int value);
int HW_SERIAL_SetDTR(tpSERIAL_PLT* plt, int value);

// The device name of a UART from the configuration file, with its default.
void HW_SERIAL_ConfiguredDevice(int uart, char* buffer, int size);

// The receive task (HAL_TaskRoutine; the argument is the port record).
void* tkSerialReceive(void* serial);

// For the driver's own files and tests: the presence timer of a port (null
// without a block), and whether its receive task runs.
uint32_t* HW_SERIAL_PresenceTimer(tpSERIAL* serial);
bool HW_SERIAL_ReceiveTaskRunning(tpSERIAL* serial);
