/*
 * Opens, configures, reads, writes and closes the serial ports. HW_SERIAL_Init fills a record with
 * its per-port functions, gives it a platform block (`plt`), opens the device and may start the
 * receive task; HW_SERIAL_Close waits for that task and for any transfer before freeing the block.
 * The record's state steers the other calls: sending needs SERIAL_OPEN, while direct reading also
 * goes on in SERIAL_LOST, so that SERIAL_Reopen can bring the device back. The block's busy flag
 * lets one transfer at a time use the descriptor.
 */
#include "platform/hw_serial.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/debug_printer.h"
#include "platform/hal_timer_access.h"
#include "platform/hw_serial_block.h"
#include "platform/machine_root.h"
#include "platform/os_delay.h"
#include "platform/os_tasks.h"
#include "zavt/ini_file.h"
#include "zavt/log.h"
#include "zavt/switches.h"
#include "zavt/system.h"
#include "zavt/timer_service.h"

namespace {

// The presence timer's type and its load when the block is made (ms).
constexpr int kPresenceTimerType = 16;
// Kept short, so the timer runs out 5 ms after the block is made unless it is loaded again.
constexpr uint32_t kPresenceFirstLoadMs = 5;
// Pauses of a transfer waiting for the port's busy flag, and of a read
// between attempts.
constexpr int kSendBusyPauseMs = 5;
// At 1 ms a pause, the number of attempts given to HW_SERIAL_GetChar is roughly its time limit in
// milliseconds.
constexpr int kReadPauseMs = 1;
constexpr int kIdleReadPauseMs = 10;
// HW_SERIAL_Close waits for the receive task in these pauses, and says so
// in the log after this many.
constexpr int kClosePauseMs = 10;
// 1000 pauses of 10 ms: the warning comes after about 10 seconds, and the wait goes on.
constexpr int kCloseWarnAfterPauses = 1000;

const char* const kConfigFile = "DEVS.ZAV";
const char* const kConfigSection = "SERIAIS";

#define SERIAL_DEBUG(...) DEBUG_PRINT_WHEN(SERIAL_DebugOn(), DEBUG_HEADER_FMT, __func__, __VA_ARGS__)

// The record each UART's per-port functions use: the one last opened on it.
std::atomic<tpSERIAL*> g_records[SERIAL_UARTS];

speed_t speedOf(int32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    // 115200 is handled here together with every rate not listed above.
    default: return B115200;
  }
}

tcflag_t characterSize(uint8_t bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// 1 is odd, 2 even, 3 mark and 4 space parity; CMSPAR turns odd and even into the two fixed forms.
// Any other value means no parity bit.
tcflag_t parityFlags(uint8_t parity) {
  switch (parity) {
    case 1: return PARENB | PARODD;
    case 2: return PARENB;
    case 3: return PARENB | PARODD | CMSPAR;
    case 4: return PARENB | CMSPAR;
    default: return 0;
  }
}

// Answers 1 whether or not the line was set, so callers cannot tell from it. Just the low 16 bits
// of `value` count: 0x10000 acts like 0 and asserts the line.
int setLine(tpSERIAL_PLT* plt, int line, int value) {
  if (plt == nullptr) return 1;
  const int fd = plt->fd.load();
  if (fd < 0) return 1;
  // Value 0 asserts the line (the lines are active low on the boards).
  ioctl(fd, (value & 0xFFFF) == 0 ? TIOCMBIS : TIOCMBIC, &line);
  return 1;
}

void flushPort(tpSERIAL* serial) {
  if (serial == nullptr || serial->plt == nullptr) return;
  const int fd = serial->plt->fd.load();
  if (fd >= 0) tcflush(fd, TCIFLUSH);
  // -1 stands for no byte. Clearing it with the system's queue keeps a byte received before the
  // flush from being read after it.
  serial->plt->lastByte = -1;
}

// The per-port entries of UART N, bound to the record last opened on it.
template <int N>
struct PortEntries {
  // The entries are plain function pointers without a context argument, so each UART number gets
  // its own set and finds its record here. The pointer stays after a close, so the record must
  // outlive any use of its entries. It is null before the first open, which _send and
  // HW_SERIAL_GetChar answer with -1.
  static tpSERIAL* record() { return g_records[N].load(); }
  static int sendChar(char c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    return _send(record(), &byte, 1);
  }
  static int inputReady() { return 0; }
  static int sendText(const char* text) { return HW_SERIAL_SendText(record(), text); }
  static int sendBytes(const uint8_t* data, int length) { return _send(record(), data, length); }
  static int getChar(int count) { return HW_SERIAL_GetChar(record(), count); }
  static int portReady() { return 1; }
  static void flushInput() { flushPort(record()); }
  static int setRTS(int value) {
    // Read once, so that the checks and the call work on the same record even if another is
    // installed meanwhile. 0 means the port is not open.
    tpSERIAL* r = record();
    if (r == nullptr || r->state != SERIAL_OPEN || r->plt == nullptr) return 0;
    return HW_SERIAL_SetRTS(r->plt, value);
  }
  static int setDTR(int value) {
    tpSERIAL* r = record();
    if (r == nullptr || r->state != SERIAL_OPEN || r->plt == nullptr) return 0;
    return HW_SERIAL_SetDTR(r->plt, value);
  }
  static void install(tpSERIAL* serial) {
    serial->sendChar = sendChar;
    serial->inputReady = inputReady;
    serial->sendText = sendText;
    serial->sendBytes = sendBytes;
    serial->getChar = getChar;
    serial->portReady = portReady;
    serial->flushInput = flushInput;
    serial->setRTS = setRTS;
    serial->setDTR = setDTR;
    g_records[N].store(serial);
  }
};

void installEntries(tpSERIAL* serial) {
  // A template argument must be a constant, hence one case per UART.
  switch (serial->uart) {
    case 0: PortEntries<0>::install(serial); break;
    case 1: PortEntries<1>::install(serial); break;
    case 2: PortEntries<2>::install(serial); break;
    case 3: PortEntries<3>::install(serial); break;
    default: break;
  }
}

// Opens and configures the record's device into its block. 0, or 1 with
// the reason in `why`; a descriptor it opened is closed again on failure.
int openDevice(tpSERIAL* serial, std::string& why) {
  tpSERIAL_PLT* plt = serial->plt;
  const int uart = serial->uart;
  SERIAL_DEBUG("abrindo dispositivo uart %d", uart);
  const std::string path = vantor::platform::machinePath(serial->devname);
  // Without O_NONBLOCK the open of a terminal waits for its carrier line.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_SYNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("erro abrindo dispositivo: ") + std::strerror(errno);
    return 1;
  }
  // O_NONBLOCK was needed for the open alone. With it gone, a write waits for room instead of
  // failing when the output queue is full.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  // The block's `fd` is not set until the device is configured, so closing here leaves no stale
  // number in it. Callers build the text before the close, while errno still holds the cause.
  auto fail = [&](const std::string& text) {
    why = text;
    ::close(fd);
    return 1;
  };
  SERIAL_DEBUG("dispositivo aberto. Configurando... uart %d", uart);
  termios& tio = plt->tio;
  if (tcgetattr(fd, &tio) != 0)
    return fail(std::string("erro configurando: ") + std::strerror(errno));
  // Assigned, not added, to drop whatever the device was set to before. It has to precede the
  // speed calls, since Linux keeps the speed in these same flags. CLOCAL makes the port ignore the
  // modem's carrier line.
  tio.c_cflag = CREAD | CLOCAL;
  // 0 means one stop bit and 2 means two; any other value, 1 included, is refused.
  if (serial->stopbits == 2) {
    tio.c_cflag |= CSTOPB;
  } else if (serial->stopbits != 0) {
    SERIAL_DEBUG("STOP BITS ERROR uart %d", uart);
    return fail("STOP BITS ERROR uart " + std::to_string(uart));
  }
  tio.c_cflag |= parityFlags(serial->parity) | characterSize(serial->databits);
  // Raw bytes both ways: no character translation, echo, line editing or signal characters.
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  // Reads return at once with what is there.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speedOf(serial->baudrate));
  cfsetospeed(&tio, speedOf(serial->baudrate));
  // Drops bytes that arrived under the old settings, which would read as garbage under the new
  // ones.
  tcflush(fd, TCIFLUSH);
  if (tcsetattr(fd, TCSANOW, &tio) != 0)
    return fail(std::string("erro configurando 2: ") + std::strerror(errno));

  // The receive task polls the descriptor: no SIGIO is asked for, since a
  // process-wide signal would interrupt other threads' waits.
  SERIAL_DEBUG("configurando interrupcoes: uart %d", uart);
  // Stored before the two line calls, as they take the descriptor from the block. Both lines are
  // asserted with 0.
  plt->fd = fd;
  HW_SERIAL_SetRTS(plt, 0);
  HW_SERIAL_SetDTR(plt, 0);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  // The port already works with the settings applied above, so a failure here is just logged.
  if (tcsetattr(fd, TCSANOW, &tio) != 0) SERIAL_DEBUG("error %d setting term attributes", errno);
  flushPort(serial);
  return 0;
}

// The timer is removed before the block goes, because the block holds its address. Callers must
// make sure that neither the receive task nor a transfer still uses the block.
void freeBlock(tpSERIAL* serial) {
  tpSERIAL_PLT* plt = serial->plt;
  if (plt == nullptr) return;
  SERIAL_CloseDescriptor(plt);
  HAL_Timer_Remove(plt->presenceTimer);
  delete plt;
  serial->plt = nullptr;
}

}  // namespace

bool SERIAL_DebugOn() {
  return ZAVTS4I.word[ZAVTS4I_DEBUG_SERIAL].load(std::memory_order_relaxed) != 0;
}

bool SERIAL_DeviceExists(const tpSERIAL* serial) {
  struct stat st {};
  // Looks for the device node without opening it, so a port in use is not disturbed.
  return ::stat(vantor::platform::machinePath(serial->devname).c_str(), &st) == 0;
}

void SERIAL_CloseDescriptor(tpSERIAL_PLT* plt) {
  // The exchange hands the number to one caller alone. Two threads closing at once could otherwise
  // close it twice, the second time perhaps as another file's descriptor.
  const int fd = plt->fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// Needs a block whose old descriptor is already closed, since openDevice overwrites the number.
int SERIAL_Reopen(tpSERIAL* serial, std::string& why) {
  if (openDevice(serial, why) != 0) return 1;
  uint8_t lost = SERIAL_LOST;
  // Moves to open from SERIAL_LOST alone: when HW_SERIAL_Close has set SERIAL_CLOSING meanwhile,
  // that state stands and the close goes on.
  serial->state.compare_exchange_strong(lost, SERIAL_OPEN);
  return 0;
}

void HW_SERIAL_ConfiguredDevice(int uart, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const std::string key = "UART" + std::to_string(uart);
  // /dev/null opens but is no terminal, so reading its settings fails and a UART left unconfigured
  // does not open.
  const char* def = uart == 3 ? "/dev/ttyUSB0" : "/dev/null";
  const std::string file = u_AppDataPath() + "/" + kConfigFile;
  char value[256];
  ini_gets(kConfigSection, key.c_str(), def, value, sizeof value, file.c_str());
  std::snprintf(buffer, static_cast<size_t>(size), "%s", value);
}

int HW_SERIAL_Init(tpSERIAL* serial, bool startReceiveTask) {
  if (serial == nullptr) {
    SERIAL_DEBUG("serial=null");
    return 1;
  }
  // An open port is closed first, through the record's own close function when it has one.
  if (serial->state == SERIAL_OPEN) {
    SERIAL_DEBUG("serial->open=1, fechando... uart %d", serial->uart);
    if (serial->close != nullptr)
      serial->close();
    else
      HW_SERIAL_Close(serial);
  }
  const int uart = serial->uart;
  if (uart >= SERIAL_UARTS) {
    SERIAL_DEBUG("UART INVALIDA uart %d", uart);
    return 1;
  }
  // A device name already in the record wins over the configuration file.
  if (serial->devname[0] == '\0')
    HW_SERIAL_ConfiguredDevice(uart, serial->devname, sizeof serial->devname);
  // Done before the open, so the record's functions are callable even when the open fails.
  installEntries(serial);
  SERIAL_DEBUG("UART%d: %s", uart, serial->devname);

  if (serial->plt == nullptr) {
    SERIAL_DEBUG("alocando plt uart %d", uart);
    serial->plt = new (std::nothrow) tpSERIAL_PLT();
    if (serial->plt == nullptr) {
      LOGW("alocando plt erro ao alocar uart %d", uart);
      return 1;
    }
    serial->plt->presenceTimer = HAL_Timer_Add_WithName(kPresenceTimerType, "ptr->tcheckexist");
    HAL_TIMER_SetValue(serial->plt->presenceTimer, kPresenceFirstLoadMs);
  }

  std::string why;
  if (openDevice(serial, why) != 0) {
    // Leaves `plt` null, which the transfer functions take as no port.
    freeBlock(serial);
    serial->state = SERIAL_CLOSED;
    LOGW("Dispositivo nao foi aberto: uart: %d  devName: %s: %s", uart,
         vantor::log::Excerpt(serial->devname).c_str(), why.c_str());
    return 1;
  }
  SERIAL_DEBUG("Dispositivo aberto: uart: %d  devname: %s", uart, serial->devname);
  serial->state = SERIAL_OPEN;
  if (startReceiveTask) {
    SERIAL_DEBUG("Criando tarefa uart %d", uart);
    // Set here and not left to the task: a close that follows at once must wait for a task that
    // has not begun to run.
    serial->plt->taskRunning = true;
    HAL_TaskCreate(tkSerialReceive, "tkSerialReceive", 0, serial, 0, 0);
  }
  return 0;
}

// Announces the close through the state, waits for the receive task, then takes the busy flag and
// frees the block. It must not be called from the receive task, which would then wait for its own
// end.
int HW_SERIAL_Close(tpSERIAL* serial) {
  if (serial == nullptr) return 1;
  tpSERIAL_PLT* plt = serial->plt;
  if (plt == nullptr || serial->state == SERIAL_CLOSED) return 0;
  LOGD("int HW_SERIAL_Close(tpSERIAL*) uart %d", serial->uart);
  // Senders and direct readers waiting for the busy flag see this state and give up.
  serial->state = SERIAL_CLOSING;
  LOGD("int HW_SERIAL_Close(tpSERIAL*) aguardando a tarefa uart %d", serial->uart);
  // The task holds the block until it ends: it is never freed under it.
  for (int pauses = 1; plt->taskRunning; ++pauses) {
    HAL_TaskDelayMs(kClosePauseMs);
    if (pauses == kCloseWarnAfterPauses)
      LOGW("HW_SERIAL_Close: a tarefa da uart %d ainda nao terminou; aguardando",
           serial->uart);
  }
  LOGD("int HW_SERIAL_Close(tpSERIAL*) tarefa terminada uart %d", serial->uart);
  // Nor under a transfer in progress.
  while (plt->busy.test_and_set()) HAL_TaskDelayMs(kReadPauseMs);
  // The busy flag is not cleared, as it goes with the block.
  freeBlock(serial);
  serial->state = SERIAL_CLOSED;
  LOGD("int HW_SERIAL_Close(tpSERIAL*) fechada uart %d", serial->uart);
  return 0;
}

// Applies the rate already stored in the record. It reuses the settings kept from the open, so
// parity, data bits and stop bits stay as they were.
int HW_SERIAL_SetBaudRate(tpSERIAL* serial) {
  if (serial == nullptr) {
    DEBUG_Printf("ERRO");
    return 1;
  }
  SERIAL_DEBUG("CONFIGURANDO UART %d  %d bps", serial->uart, serial->baudrate);
  tpSERIAL_PLT* plt = serial->plt;
  const int fd = plt != nullptr ? plt->fd.load() : -1;
  if (fd <= 0) {
    SERIAL_DEBUG("ERRO");
    return 1;
  }
  cfsetispeed(&plt->tio, speedOf(serial->baudrate));
  cfsetospeed(&plt->tio, speedOf(serial->baudrate));
  tcflush(fd, TCIFLUSH);
  if (tcsetattr(fd, TCSANOW, &plt->tio) != 0) {
    SERIAL_DEBUG("erro configurando 2 uart %d", serial->uart);
    return 1;
  }
  return 0;
}

// Answers the bytes the system took, which may be fewer than `length`, or -1. A length of 0 with
// valid data answers 0.
int _send(tpSERIAL* serial, const uint8_t* data, int length) {
  SERIAL_DEBUG("len: %d", length);
  if (serial == nullptr) {
    SERIAL_DEBUG("serial=null");
    return -1;
  }
  tpSERIAL_PLT* plt = serial->plt;
  if (plt == nullptr) {
    SERIAL_DEBUG("serial->plt=null");
    return -1;
  }
  SERIAL_DEBUG("busy?");
  while (plt->busy.test_and_set()) {
    // Without this test a sender would go on waiting for a port that is being closed or has lost
    // its device.
    if (serial->state != SERIAL_OPEN) return -1;
    HAL_TaskDelayMs(kSendBusyPauseMs);
  }
  int written = -1;
  // The state is tested again because it may have changed while the flag was being waited for.
  if (serial->state == SERIAL_OPEN && data != nullptr && length >= 0) {
    SERIAL_DEBUG("write....");
    const ssize_t n = ::write(plt->fd.load(), data, static_cast<size_t>(length));
    written = n < 0 ? -1 : static_cast<int>(n);
  }
  plt->busy.clear();
  return written;
}

int HW_SERIAL_SendText(tpSERIAL* serial, const char* text) {
  // Null data makes _send answer -1.
  if (text == nullptr) return _send(serial, nullptr, 0);
  return _send(serial, reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)));
}

// `count` is the number of attempts, with 1 ms between them: 5 gives up to five reads and four
// pauses. 0 tries once and does not wait for the busy flag. Answers the byte as 0 to 255, or -1.
int HW_SERIAL_GetChar(tpSERIAL* serial, int count) {
  // The pause on a port that cannot be read keeps a polling caller from spinning: 10 ms for a
  // count of 0, else `count` ms.
  const int idlePause = count == 0 ? kIdleReadPauseMs : count;
  tpSERIAL_PLT* plt = serial != nullptr ? serial->plt : nullptr;
  if (plt == nullptr) {
    HAL_TaskDelayMs(idlePause);
    return -1;
  }
  const int tries = count == 0 ? 1 : count;
  if (serial->rxCallback != nullptr) {
    for (int i = 0; i < tries; ++i) {
      // With a receive callback set, the byte comes from the block and not from the descriptor.
      // The exchange empties the place, so each byte is handed out once.
      const int32_t byte = plt->lastByte.exchange(-1);
      if (byte >= 0) return byte;
      if (i + 1 < tries) HAL_TaskDelayMs(kReadPauseMs);
    }
    return -1;
  }
  auto usable = [serial] {
    const uint8_t s = serial->state;
    // A lost device still counts: it may be reopened while the attempts run.
    return s == SERIAL_OPEN || s == SERIAL_LOST;
  };
  if (!usable()) {
    HAL_TaskDelayMs(idlePause);
    return -1;
  }
  int attempts = 0;
  while (plt->busy.test_and_set()) {
    // Waiting for the flag uses up the same attempts as reading: with a count of 5, three spent
    // here leave two reads.
    if (count == 0 || ++attempts >= count || !usable()) return -1;
    HAL_TaskDelayMs(kReadPauseMs);
  }
  int result = -1;
  for (;;) {
    uint8_t byte = 0;
    const int fd = plt->fd.load();
    if (fd >= 0 && ::read(fd, &byte, 1) == 1) {
      // A zero byte that is to be dropped ends the call with -1 at once, even with attempts left.
      result = byte == 0 && serial->dropZero != 0 ? -1 : byte;
      break;
    }
    if (count == 0 || ++attempts >= count || !usable()) break;
    HAL_TaskDelayMs(kReadPauseMs);
  }
  plt->busy.clear();
  return result;
}

int HW_SERIAL_SetRTS(tpSERIAL_PLT* plt, int value) { return setLine(plt, TIOCM_RTS, value); }

int HW_SERIAL_SetDTR(tpSERIAL_PLT* plt, int value) { return setLine(plt, TIOCM_DTR, value); }

// The pointer is good until the port is closed, when the timer is removed. Null without a block,
// which HAL_TIMER_GetValue reads as run out.
uint32_t* HW_SERIAL_PresenceTimer(tpSERIAL* serial) {
  return serial != nullptr && serial->plt != nullptr ? serial->plt->presenceTimer : nullptr;
}

bool HW_SERIAL_ReceiveTaskRunning(tpSERIAL* serial) {
  return serial != nullptr && serial->plt != nullptr && serial->plt->taskRunning;
}
