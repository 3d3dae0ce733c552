#include "zavt/events_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "zavt/dns_resolve.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/time_seam.h"
#include "zavt/u_thread.h"

namespace ZAVT {
namespace {

// How long a connection attempt, a reply of the greeting and a send may
// take: real time, a bound on the bus.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kGreetingReplyTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 10000;
// How long the connected thread waits for the bus or a publish before it
// looks at its flags again. A wait that ends with nothing to read is not a
// lost connection, so a bus that stays quiet keeps its connection. It bounds
// no peer, so it runs on the time seam (tests run it scaled).
constexpr int kReadTimeoutMs = 10000;
// Pause after every failure before the next connection attempt.
constexpr int64_t kRetryPauseMs = 5000;
constexpr int kReceiveBufferBytes = 8192;

int readWaitMs() {
  return std::max(1, static_cast<int>(std::lround(kReadTimeoutMs * vantor::timeseam::scale())));
}

bool isNumericAddress(const std::string& text) {
  unsigned char scratch[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), scratch) == 1 ||
         inet_pton(AF_INET6, text.c_str(), scratch) == 1;
}

// One reply of the bus in the greeting: what a single read brought, "" when
// nothing came in time; false when the connection failed.
bool readReply(TcpClient& tcp, char* buffer, std::string* reply) {
  const int n = tcp.Receive(buffer, kReceiveBufferBytes, kGreetingReplyTimeoutMs);
  if (n < 0) return false;
  reply->assign(buffer, static_cast<size_t>(n));
  return true;
}

// Sends on the raw socket, which stays open whatever happens: the thread
// ends a connection in one place (endConnection).
bool sendText(TcpClient& tcp, std::string_view text) {
  return u_tcp_send_wait(tcp.Socket(), text.data(), static_cast<int>(text.size()),
                         kSendTimeoutMs) == static_cast<int>(text.size());
}

// The greeting on a fresh connection. "" when the connection is usable,
// else what failed.
std::string greet(cEventsController* c, const std::string& identity, char* buffer) {
  const auto sendFailed = [] { return std::string("the greeting was not sent: ") + std::strerror(errno); };
  if (!c->jsonMode.load()) return sendText(c->tcp, kEventBusHelloPlain) ? "" : sendFailed();
  std::string reply;
  if (!sendText(c->tcp, kEventBusHelloJson)) return sendFailed();
  if (!readReply(c->tcp, buffer, &reply)) return "no reply to the greeting: " + c->tcp.LastError();
  // A bus that does not ask gets no identity, yet must still welcome us.
  if (reply == kEventBusWhoAreYou && !sendText(c->tcp, identity)) return sendFailed();
  if (!readReply(c->tcp, buffer, &reply)) return "no welcome: " + c->tcp.LastError();
  if (reply != kEventBusWelcome) {
    c->reportStatus("Error, no welcome");
    return "WELCOME MESSAGE ERROR";
  }
  return "";
}

// Hands every complete packet to the owner. False when the stream failed.
bool deliverPackets(cEventsController* c, zavproto& rx) {
  if (rx.ProcessReceivePackets() < 0) return false;
  while (rx.ReceiveDataCount() > 0) {
    std::unique_ptr<zavproto_packet> packet = rx.getRecvData();
    if (packet->len > 0) {
      c->owner->receivedCount.fetch_add(1);
      void* user = nullptr;
      cEventsCallback callback = nullptr;
      {
        std::lock_guard lock(c->configLock);
        user = c->dataUser;
        callback = c->dataCallback;
      }
      if (callback != nullptr && !c->stop.load()) callback(c->owner, user, u_string(packet->data));
    }
    rx.freeRecvData(std::move(packet));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Controller

cEventsController::cEventsController(cEvents* ownerClient)
    : owner(ownerClient), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

cEventsController::~cEventsController() {
  if (wakeFd >= 0) close(wakeFd);
}

void cEventsController::connect() {
  if (started.exchange(true)) return;  // the running thread keeps going
  if (thread.joinable()) {
    // A thread that ended is never started again: nothing in the program
    // reconnects a client it disconnected.
    started.store(false);
    LOGW("clienteid %d: the event-bus client was disconnected and is not started again",
         clientId);
    return;
  }
  disconnectRequested.store(false);
  thread = std::thread(tkcEvtCtrl, this);
}

std::string cEventsController::identityText() {
  std::lock_guard lock(configLock);
  nlohmann::json identity = {{"clientid", clientId},
                             {"gid", static_cast<const std::string&>(groupId)},
                             {"loginid", static_cast<const std::string&>(loginId)},
                             {"name", static_cast<const std::string&>(clientName)},
                             {"subclients", subClients}};
  return ZavprotoJsonText(identity);
}

void cEventsController::reportStatus(const char* status) {
  void* user = nullptr;
  cEventsCallback callback = nullptr;
  {
    std::lock_guard lock(configLock);
    user = statusUser;
    callback = statusCallback;
  }
  if (callback != nullptr) callback(owner, user, u_string(status));
}

int cEventsController::loggedClientId() {
  std::lock_guard lock(configLock);
  return clientId;
}

void cEventsController::setConnected(bool isConnected) {
  size_t dropped = 0;
  {
    std::lock_guard lock(queueLock);
    owner->connected.store(isConnected);
    if (!isConnected) {
      dropped = queue.size();
      queue.clear();
    }
  }
  if (dropped == 0) return;
  const uint32_t total = owner->droppedCount.fetch_add(static_cast<uint32_t>(dropped)) +
                         static_cast<uint32_t>(dropped);
  LOGD("clienteid %d: event bus: %zu queued messages dropped with the connection (%u dropped "
       "so far)",
       loggedClientId(), dropped, total);
}

bool cEventsController::sendQueued(std::string* why) {
  for (;;) {
    std::string frame;
    {
      std::lock_guard lock(queueLock);
      if (queue.empty()) return true;
      frame = std::move(queue.front());
      queue.pop_front();
    }
    const int length = static_cast<int>(frame.size());
    if (u_tcp_send_wait(tcp.Socket(), frame.data(), length, kSendTimeoutMs) != length) {
      // Part of the frame may have gone out, which leaves the bus unable to
      // find the next one: the connection is made again.
      const int error = errno;
      owner->droppedCount.fetch_add(1);
      *why = std::string("a message was not sent: ") +
             (error == ETIMEDOUT ? "the bus did not take it in time" : std::strerror(error));
      return false;
    }
  }
}

void cEventsController::wake() {
  if (wakeFd >= 0) (void)eventfd_write(wakeFd, 1);
}

void cEventsController::takeWake() {
  eventfd_t count = 0;
  if (wakeFd >= 0) (void)eventfd_read(wakeFd, &count);
}

void cEventsController::shareConnection() {
  const int fd = fcntl(tcp.Socket(), F_DUPFD_CLOEXEC, 0);
  std::lock_guard lock(sendLock);
  sendFd = fd;
}

void cEventsController::endConnection() {
  {
    std::lock_guard lock(sendLock);
    if (sendFd >= 0) close(sendFd);
    sendFd = -1;
  }
  tcp.Close();
}

void cEventsController::interrupt() {
  {
    std::lock_guard lock(sendLock);
    if (sendFd >= 0) shutdown(sendFd, SHUT_RDWR);
  }
  wake();
}

// ---------------------------------------------------------------------------
// Connection thread

void tkcEvtCtrl(cEventsController* c) {
  sSystem::SetThreadName("tkcEvtCtrl");
  zavproto rx;
  std::vector<char> buffer(kReceiveBufferBytes);
  const std::string identity = c->identityText();
  int clientId = 0;
  {
    std::lock_guard lock(c->configLock);
    clientId = c->clientId;
  }

  std::string address;
  bool resolved = false;
  bool lookedUp = false;
  // Connection failures are told once per outage; the retries that follow
  // go to the debug level.
  bool outageTold = false;
  auto fail = [&](const std::string& why) {
    c->setConnected(false);
    c->endConnection();
    if (!outageTold) {
      LOGW("clienteid %d: event bus %s:%d: %s; trying again every %lld ms", clientId,
           address.c_str(), c->port.load(), why.c_str(), static_cast<long long>(kRetryPauseMs));
      outageTold = true;
    } else {
      LOGD("clienteid %d: event bus %s:%d: %s", clientId, address.c_str(), c->port.load(),
           why.c_str());
    }
    sThread::Sleep(kRetryPauseMs);
  };

  while (!c->stop.load()) {
    // The first address found is kept for the life of the thread; a name
    // that gave none is looked up again at each attempt.
    if (!resolved) {
      std::string host;
      {
        std::lock_guard lock(c->configLock);
        host = c->host;
      }
      const bool first = !lookedUp;
      lookedUp = true;
      address = sUtils::DNS_Resolve(host.c_str());
      resolved = isNumericAddress(address);
      if (first || resolved) {
        LOGI("Conectando: %s", address.c_str());
      } else {
        LOGD("Conectando: %s", address.c_str());
      }
    }

    c->setConnected(false);
    c->reportStatus("Disconnected");
    if (c->disconnectRequested.load()) break;

    const int port = c->port.load();
    if (c->tcp.Connect(address.c_str(), port, kConnectTimeoutMs) != 0) {
      fail(c->tcp.LastError());
      continue;
    }
    c->tcp.SetNoDelay(true);
    c->tcp.SetBlocking(false);
    c->shareConnection();
    if (c->stop.load() || c->disconnectRequested.load()) break;
    if (const std::string why = greet(c, identity, buffer.data()); !why.empty()) {
      fail(why);
      continue;
    }

    c->setConnected(true);
    c->reportStatus("Connected");
    LOGI("clienteid %d: event bus %s:%d connected", clientId, address.c_str(), port);
    outageTold = false;

    // Connected: wait for the bus or for a publish, whichever comes first.
    rx.ResetReceive();
    while (!c->disconnectRequested.load() && !c->stop.load()) {
      pollfd watch[2] = {{c->tcp.Socket(), POLLIN, 0}, {c->wakeFd, POLLIN, 0}};
      const int ready = poll(watch, c->wakeFd >= 0 ? 2 : 1, readWaitMs());
      if (c->disconnectRequested.load() || c->stop.load()) break;
      if (ready < 0 && errno != EINTR) {
        fail(std::string("waiting for the bus: ") + std::strerror(errno));
        break;
      }
      c->takeWake();
      std::string why;
      if (!c->sendQueued(&why)) {
        fail(why);
        break;
      }
      if (ready <= 0 || watch[0].revents == 0) continue;
      const int n = c->tcp.Receive(buffer.data(), kReceiveBufferBytes, 0);
      if (n == 0) continue;
      if (n < 0) {
        fail("connection lost: " + c->tcp.LastError());
        break;
      }
      rx.receivePacket(buffer.data(), n);
      if (!deliverPackets(c, rx)) {
        fail(rx.Error());
        break;
      }
    }
    if (c->disconnectRequested.load() || c->stop.load()) break;
  }

  LOGI("close...\n");
  c->setConnected(false);
  c->endConnection();
  c->started.store(false);
  c->stop.store(false);
}

void tkcEvtCtrlDelete(cEventsController* c, cEvents* client) {
  sSystem::SetThreadName("tkcEvtCtrlDelete");
  LOGI("... ending the event-bus client");
  c->stop.store(true);
  c->interrupt();
  if (c->thread.joinable()) c->thread.join();
  client->controller = nullptr;
  delete c;
  delete client;
  LOGI("... event-bus client ended");
}

// ---------------------------------------------------------------------------
// Client

cEvents::cEvents() : controller(new cEventsController(this)) {}

cEvents::~cEvents() {
  // No thread can hold a controller whose thread never started.
  if (controller != nullptr && !controller->thread.joinable()) delete controller;
}

void cEvents::setId(u_string name, int id) {
  std::lock_guard lock(controller->configLock);
  controller->clientName = std::move(name);
  controller->clientId = id;
}

void cEvents::setZAV_GID(u_string gid) {
  std::lock_guard lock(controller->configLock);
  controller->groupId = std::move(gid);
}

void cEvents::setLoginID(u_string login) {
  std::lock_guard lock(controller->configLock);
  controller->loginId = std::move(login);
}

void cEvents::addClient(int id) {
  std::lock_guard lock(controller->configLock);
  controller->subClients.push_back(id);
}

void cEvents::setCallBack(void* user, cEventsCallback callback) {
  std::lock_guard lock(controller->configLock);
  controller->dataUser = user;
  controller->dataCallback = callback;
}

void cEvents::setCallBackStatusChange(void* user, cEventsCallback callback) {
  std::lock_guard lock(controller->configLock);
  controller->statusUser = user;
  controller->statusCallback = callback;
}

int cEvents::connect(u_string host, int port) {
  LOGI("%s %d", host.c_str(), port);
  // Only the scheme of a URL is taken off; whatever follows it is the host.
  for (const char* scheme : {"https://", "http://"}) {
    if (host.find(scheme) != std::string::npos) {
      host.replace(scheme, "");
      if (port == 0) port = 80;
      break;
    }
  }
  {
    std::lock_guard lock(controller->configLock);
    controller->host = host;
  }
  controller->port.store(port);
  controller->connect();
  return 0;
}

int cEvents::connectJsonMode(u_string host, int port) {
  jsonMode.store(true);
  controller->jsonMode.store(true);
  LOGI("Connecting: %s %d", host.c_str(), port);
  return connect(std::move(host), port);
}

void cEvents::disconnect() {
  controller->disconnectRequested.store(true);
  controller->wake();
}

void cEvents::deleteLater() {
  LOGI("... the event-bus client ends");
  std::thread(tkcEvtCtrlDelete, controller, this).detach();
}

void cEvents::publish(const char* topic, const char* msg, const char* toGid, const char* toWho) {
  nlohmann::json message = {{"topic", topic != nullptr ? topic : ""},
                            {"msg", msg != nullptr ? msg : ""}};
  if (toGid != nullptr) message["to_gid"] = toGid;
  if (toWho != nullptr) message["to_who"] = toWho;
  send(message);
}

void cEvents::publish(const char* topic, std::map<std::string, nlohmann::json>& msg) {
  LOGD("publish ...");
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : msg) object[key] = value;
  send({{"topic", topic != nullptr ? topic : ""}, {"msg", object}});
}

void cEvents::send(const nlohmann::json& message) {
  const char* dropped = nullptr;
  {
    std::lock_guard lock(controller->queueLock);
    if (!connected.load()) {
      dropped = "the bus is not connected";
    } else if (controller->queue.size() >= kPublishQueueCapacity) {
      dropped = "the queue is full";
    } else {
      txCodec.json_pack(message);
      controller->queue.emplace_back(txCodec.TxBufferData(),
                                     static_cast<size_t>(txCodec.txBufferLen()));
    }
  }
  if (dropped == nullptr) {
    controller->wake();
    return;
  }
  const uint32_t total = droppedCount.fetch_add(1) + 1;
  LOGD("clienteid %d: event bus: message dropped, %s (%u dropped so far): %.200s",
       controller->loggedClientId(), dropped, total, ZavprotoJsonText(message).c_str());
}

}  // namespace ZAVT
