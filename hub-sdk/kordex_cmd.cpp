#include "hub-sdk/kordex_cmd.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "hub-sdk/kordex_debug.h"
#include "hub-sdk/kordex_link.h"
#include "hub-sdk/kordex_sdk_options.h"
#include "zavt/hub_wire_format.h"
#include "zavt/log.h"
#include "zavt/time_seam.h"

namespace {

std::mutex g_liveMutex;
std::set<const cKORDEX_Controller*>* g_live = new std::set<const cKORDEX_Controller*>;  // guarded
std::atomic<int> g_pcDelay{0};

// Controllers still being deleted by a handle's deleting thread. A process
// that ends right after dropping a handle waits for them (at most 30 s): the
// TLS library's own exit clean-up would otherwise free what their HTTPS
// clients are still closing, and the process would crash on its way out.
struct PendingDeletions {
  std::mutex lock;
  std::condition_variable done;
  int count = 0;
};

PendingDeletions& pendingDeletions() {
  // Never destroyed: a deleting thread may still touch it after exit began.
  static PendingDeletions* pending = [] {
    auto* p = new PendingDeletions;
    // Registered on the first handle's deletion, after the TLS library's
    // start registered its clean-up: exit runs this wait first.
    std::atexit([] {
      PendingDeletions& d = pendingDeletions();
      std::unique_lock hold(d.lock);
      d.done.wait_for(hold, std::chrono::seconds(30), [&] { return d.count == 0; });
    });
    return p;
  }();
  return *pending;
}

// Copies `text` into a fixed field, cut to its room.
void copyBounded(char* field, size_t size, const char* text) {
  std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

// The two contexts get the state words of a new exchange.
void resetContext(tpPROTOCOLO_CTX& c) {
  c.state16 = 0x1001;
  c.state0 = c.state16;
  c.state2 = 0x8001;
}

}  // namespace

// ---- controller ----

cKORDEX_Controller::cKORDEX_Controller() {
  std::lock_guard lock(g_liveMutex);
  g_live->insert(this);
}

cKORDEX_Controller::~cKORDEX_Controller() {
  {
    std::lock_guard lock(directiveMutex_);
    directiveThreads_.clear();
  }
  std::lock_guard lock(g_liveMutex);
  g_live->erase(this);
}

bool cKORDEX_Controller::IsLive(const cKORDEX_Controller* controller) {
  std::lock_guard lock(g_liveMutex);
  return g_live->count(controller) != 0;
}

void cKORDEX_Controller::AddDirectiveThread(std::thread* thread,
                                            std::shared_ptr<std::atomic<bool>> finished) {
  std::list<DirectiveThread> ended;
  {
    std::lock_guard lock(directiveMutex_);
    for (auto it = directiveThreads_.begin(); it != directiveThreads_.end();) {
      auto next = std::next(it);
      if (it->finished && it->finished->load()) ended.splice(ended.end(), directiveThreads_, it);
      it = next;
    }
    directiveThreads_.push_back({thread, std::move(finished)});
  }
  // A thread that set its flag has done its last step: the join is at once.
  for (DirectiveThread& t : ended) {
    if (t.thread->joinable()) t.thread->join();
    delete t.thread;
  }
}

size_t cKORDEX_Controller::DirectiveThreadCount() {
  std::lock_guard lock(directiveMutex_);
  return directiveThreads_.size();
}

size_t cKORDEX_Controller::EndedDirectiveThreadCount() {
  std::lock_guard lock(directiveMutex_);
  size_t ended = 0;
  for (const DirectiveThread& t : directiveThreads_)
    if (t.finished && t.finished->load()) ++ended;
  return ended;
}

int cKORDEX_Controller::WaitSendAllDirectiveCommands() {
  std::list<DirectiveThread> threads;
  {
    std::lock_guard lock(directiveMutex_);
    threads.swap(directiveThreads_);
  }
  for (DirectiveThread& t : threads) {
    if (t.thread->joinable()) t.thread->join();
    delete t.thread;
  }
  return 0;
}

void cKordexDeleteLater(cKORDEX_Controller* controller) {
  if (controller == nullptr) return;
  controller->stop.store(1);
  controller->closeRequest.store(1);
  if (controller->transmit.transport == 0 && controller->connectionThread != nullptr) {
    if (controller->connectionThread->joinable()) controller->connectionThread->join();
    delete controller->connectionThread;
    controller->connectionThread = nullptr;
  }
  // Link threads started by KORDEX_SDK_Connect run detached; they leave
  // once they see stop, and the controller must outlive them.
  while (controller->linkThreads.load() != 0) vantor::timeseam::sleepMs(2);
  controller->WaitSendAllDirectiveCommands();
  u_SM_Take(controller->semaphore, 30000);
  u_SM_Release(controller->semaphore);
  u_SM_Destroy(controller->semaphore);
  controller->semaphore = nullptr;
  {
    // A command that still runs on this controller finishes first: its lock
    // and contexts must not go away under it.
    std::lock_guard wait(controller->commandLock);
  }
  PROTOCOLO_V1_DeInit(&controller->transmit);
  PROTOCOLO_V1_DeInit(&controller->receive);
  delete controller;
  KORDEX_DEBUG("Fim...");
}

// ---- handle ----

cKORDEX_CMD::cKORDEX_CMD(int id, const char* address) : clientId(id) { initialize(address); }

cKORDEX_CMD::cKORDEX_CMD(int id, unsigned char* address) : clientId(id) {
  char text[32] = "";
  if (address != nullptr)
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
  initialize(text);
}

cKORDEX_CMD::cKORDEX_CMD(int id) : clientId(id) {}

cKORDEX_CMD::~cKORDEX_CMD() {
  std::vector<cKORDEX_Controller*> controllers = retired_;
  if (controller != nullptr) controllers.push_back(controller);
  controller = nullptr;
  retired_.clear();
  if (!controllers.empty()) {
    PendingDeletions& pending = pendingDeletions();
    {
      std::lock_guard hold(pending.lock);
      ++pending.count;
    }
    std::thread([controllers, &pending] {
      for (cKORDEX_Controller* c : controllers) cKordexDeleteLater(c);
      std::lock_guard hold(pending.lock);
      --pending.count;
      pending.done.notify_all();
    }).detach();
  }
  vantor::timeseam::sleepMs(10);
}

int cKORDEX_CMD::initialize(const char* address) {
  // A fresh controller; an earlier one stays allocated and idle.
  auto* c = new cKORDEX_Controller;
  if (controller != nullptr) retired_.push_back(controller);
  controller = c;
  c->stop.store(0);
  eventCallback.store(nullptr);
  callbackUserData.store(nullptr);
  c->connectRequest.store(0);
  c->closeRequest.store(0);
  c->reconnect.store(1);
  c->threadRunning.store(0);
  waitTimeout.store(5000);

  // The address as the handle keeps it (cut to its field).
  char bounded[KORDEX_HUB_ADDRESS_SIZE];
  copyBounded(bounded, sizeof bounded, address);

  KORDEX_DEBUG("IP: %s", bounded);

  // The transmit context selects the HTTPS transport.
  tpPROTOCOLO_CTX& tx = c->transmit;
  std::memset(&tx, 0, sizeof tx);
  retryCount.store(3);
  tx.state16 = 0x1001;
  tx.word6 = 0x2000;
  tx.byte28 = 0;
  tx.handle = nullptr;
  tx.buffer = nullptr;
  tx.send = &cKORDEX_CMD::psend;
  tx.mode = 7;
  tx.sleep = &psleep;
  tx.timeoutSec = 5;
  tx.state0 = tx.state16;
  tx.state2 = 0x8001;
  tx.transport = 1;
  const std::string url = ZAVT::hubwire::CommandUrl(bounded, clientId);
  if (url.empty()) LOGW("hub address \"%s\" is not a valid address: no exchange can reach it", bounded);
  copyBounded(tx.webAddress, sizeof tx.webAddress, url.c_str());

  // The receive context is a copy made before either is initialised.
  std::memcpy(&c->receive, &tx, sizeof tx);
  PROTOCOLO_V1_Init(&tx);
  c->receive.mode = 5;
  c->receive.send = nullptr;
  PROTOCOLO_V1_Init(&c->receive);

  // The link starts down, with no socket and a fresh command lock.
  c->linkUp.store(0);
  debugMode.store(0);
  c->connectRequest.store(0);
  c->semaphore = u_SM_Create();
  c->socket.store(-1);

  // The handle's address and ports; the link thread reads its address under
  // its own lock.
  std::memcpy(hubAddress, bounded, sizeof hubAddress);
  {
    std::lock_guard lock(linkTarget_->mutex);
    linkTarget_->address = bounded;
  }
  const int cmd = options_kordex_sdk.port_command.load();
  const int evt = options_kordex_sdk.port_event.load();
  const int third = options_kordex_sdk.port_third.load();
  commandPort = static_cast<uint16_t>(cmd > 0 ? cmd : 1003);
  eventPort = static_cast<uint16_t>(evt > 0 ? evt : 1005);
  thirdPort = static_cast<uint16_t>(third > 0 ? third : 1006);
  c->linkMode = 4;

  // Only the raw link needs its thread; the transmit context above chose the
  // web transport.
  if (tx.transport == 0) c->connectionThread = KORDEX_StartLinkThread(this, false);

  initialised.store(1);
  return 0;
}

void cKORDEX_CMD::SetIp(const char* address) {
  copyBounded(hubAddress, sizeof hubAddress, address);
  std::lock_guard lock(linkTarget_->mutex);
  linkTarget_->address = hubAddress;
}

void cKORDEX_CMD::SetDebugMode(bool on) {
  options_kordex_sdk.dbg_sdk.store(on ? 1 : 0);
  debugMode.store(on ? 1 : 0);
}

KORDEX_SDK_RESULT cKORDEX_CMD::Connected() { return KORDEX_SDK_CMD_Connected(this); }

KORDEX_SDK_RESULT cKORDEX_CMD::WaitConnection() { return KORDEX_SDK_CMD_WaitConnection(this); }

u_string cKORDEX_CMD::BuildDate() {
  char text[64];
  KORDEX_SDK_BuildDate(text);
  return u_string(text);
}

int cKORDEX_CMD::Log(int value) { return KORDEX_SDK_Log(this, value); }

int cKORDEX_CMD::AutoMessage(int value) { return KORDEX_SDK_AutoMessage(this, value); }

void cKORDEX_CMD::pdelay(unsigned count) {
  vantor::timeseam::sleepUs(static_cast<int64_t>(count) * 100);
}

void cKORDEX_CMD::pdelay10(unsigned count) {
  vantor::timeseam::sleepMs(static_cast<int64_t>(count) * 10);
}

int cKORDEX_CMD::psendUdp(const void* context) {
  const auto* c = static_cast<const tpPROTOCOLO_CTX*>(context);
  if (c == nullptr || c->handle == nullptr) return 1;
  const auto* target = static_cast<const tpKORDEX_UDP_TARGET*>(c->handle);
  uint8_t out[2048];
  const int n = PROTOCOLO_V1_MountSendBuffer(c, out, sizeof out);
  sockaddr_in address{};
  static_assert(sizeof address == sizeof target->address);
  std::memcpy(&address, target->address, sizeof address);
  if (n > 0 && target->socket >= 0)
    ::sendto(target->socket, out, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof address);
  return 0;
}

tpKORDEX_LAST_EXCHANGE cKORDEX_CMD::LastExchange() const {
  std::lock_guard lock(exchangeMutex_);
  return lastExchange_;
}

void cKORDEX_CMD::RecordExchange(KORDEX_EXCHANGE_OUTCOME outcome, const std::string& error) {
  const int64_t wall = vantor::timeseam::wallClockUs() / 1000;
  KORDEX_EXCHANGE_OUTCOME previous;
  {
    std::lock_guard lock(exchangeMutex_);
    previous = lastExchange_.outcome;
    lastExchange_.outcome = outcome;
    lastExchange_.wallMs = wall;
    lastExchange_.monotonicMs = vantor::timeseam::monotonicMs();
    lastExchange_.error = error;
  }
  // The program that drives the handle tells the operator of an outage
  // once, from LastExchange (with its reason, and how long it lasted when
  // it ends); here only the changes, at debug.
  if (outcome == KORDEX_EXCHANGE_NO_REPLY && previous != KORDEX_EXCHANGE_NO_REPLY)
    LOGD("client %d: hub %s does not answer: %s", clientId, hubAddress, error.c_str());
  else if (outcome == KORDEX_EXCHANGE_ANSWERED && previous == KORDEX_EXCHANGE_NO_REPLY)
    LOGD("client %d: hub %s answers again", clientId, hubAddress);
}

// ---- free functions ----

void psleep(uint32_t ms) { vantor::timeseam::sleepMs(ms); }

void KORDEX_SDK_DelayTaks(int count) {
  const int delay = g_pcDelay.load();
  if (delay != 0) vantor::timeseam::sleepMs(static_cast<int64_t>(count) * delay);
}

void cKORDEX_SDK_Set_PCDelay(cKORDEX_CMD*, int value) { g_pcDelay.store(value); }

void KORDEX_SDK_SetcKordexIP(cKORDEX_CMD* handle, const char* address) {
  if (handle != nullptr) handle->SetIp(address);
}

void KORDEX_SDK_SetTimeOutSec(cKORDEX_CMD* handle, unsigned seconds) {
  if (handle == nullptr || handle->controller == nullptr) return;
  const auto value = static_cast<uint16_t>(seconds > 0xFFFF ? 0xFFFF : seconds);
  handle->controller->transmit.timeoutSec = value;
  handle->controller->receive.timeoutSec = value;
}

void KORDEX_SDK_SetWaitConnectionTimeOut(cKORDEX_CMD* handle, unsigned ms) {
  if (handle != nullptr) handle->waitTimeout.store(ms);
}

// Used by KORDEX_SDK_Connect and KORDEX_SDK_CloseConnection.
void KORDEX_ResetContexts(cKORDEX_Controller* c) {
  resetContext(c->transmit);
  resetContext(c->receive);
  std::atomic_ref<int32_t>(c->transmit.replyComplete).store(0);
  std::atomic_ref<int32_t>(c->receive.replyComplete).store(0);
}
