#pragma once
// The event-bus client: one TCP connection to the suite's event bus (the
// wire form is in zavt/zavproto.h), kept up by a thread of its own, over
// which the owner publishes short JSON messages of a topic and a text.
//
// The client announces who it is in the greeting, reconnects 5 s after every
// failure for as long as it lives, and counts the packets the bus sends
// (handing each to a received-data callback when one is set).
//
// Publishing never waits: a message goes on a small queue (at most
// kPublishQueueCapacity messages) that the connection thread sends from, so
// a bus that is slow or stops reading holds up no publisher. A message
// published while the connection is down or before its greeting passed,
// onto a full queue, or still queued when its connection ends, is dropped
// and counted (droppedCount; each drop is logged at debug with the count).
//
// Calling order: construct; set the identity (setId, setZAV_GID, and where
// wanted setLoginID, addClient); set the callbacks; connectJsonMode (or
// connect); publish as often as needed, from any thread; deleteLater to end.
// The identity is read once, when the connection thread starts.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "zavt/tcp_client.h"
#include "zavt/u_string.h"
#include "zavt/zavproto.h"

namespace ZAVT {

class cEvents;
class cEventsController;

// Messages published and waiting for the connection thread: enough for a
// burst of occupancy changes, few enough that a bus that stops reading costs
// little memory.
inline constexpr size_t kPublishQueueCapacity = 64;

// A callback of the client: the client, the user pointer given with the
// callback, and a text (a received packet, or a status: "Disconnected",
// "Error, no welcome", "Connected"). Both callbacks run on the connection
// thread.
using cEventsCallback = void (*)(cEvents* client, void* user, u_string text);

// The connection thread: connects, greets, reads and reconnects until the
// disconnect or the stop flag is set.
void tkcEvtCtrl(cEventsController* controller);
// The teardown thread of deleteLater: ends the connection thread, then frees
// the controller and the client.
void tkcEvtCtrlDelete(cEventsController* controller, cEvents* client);

// The connection state of one client. Created and owned by its client.
class cEventsController {
 public:
  explicit cEventsController(cEvents* owner);
  ~cEventsController();
  cEventsController(const cEventsController&) = delete;
  cEventsController& operator=(const cEventsController&) = delete;

  // Starts the connection thread unless it runs.
  void connect();

  // Guarded by configLock: what the caller sets while the connection thread
  // may be reading it (the identity, the host and the callbacks).
  std::mutex configLock;
  void* dataUser = nullptr;
  cEventsCallback dataCallback = nullptr;
  void* statusUser = nullptr;
  cEventsCallback statusCallback = nullptr;
  u_string clientName;
  int32_t clientId = 0;
  u_string host;
  u_string groupId;
  u_string loginId;
  std::vector<int> subClients;

  // Read by the connection thread at every connection attempt.
  std::atomic<int32_t> port{8080};
  std::atomic<bool> jsonMode{false};
  // Set by the teardown; ends the connection thread, which clears it when it
  // ends.
  std::atomic<bool> stop{false};
  // True from connect() until the thread ends: no second thread starts.
  std::atomic<bool> started{false};
  // Set by disconnect(), cleared by connect(); ends the connection thread.
  std::atomic<bool> disconnectRequested{false};

  cEvents* const owner;
  // Started by connect(), joined by the teardown.
  std::thread thread;
  // The connection, driven by the connection thread alone: it connects,
  // greets, reads, sends the queued messages and closes it.
  TcpClient tcp;

  // Guarded by queueLock: the messages waiting to be sent (whole frames) and
  // the owner's connected flag, so that a message is queued only while a
  // connection is up and a connection that ends takes its queue with it. A
  // publish holds the lock only to pack and queue, never while anything is
  // sent.
  std::mutex queueLock;
  std::deque<std::string> queue;
  // Written by publish(), disconnect() and the teardown to wake the
  // connection thread (an eventfd; -1 when it could not be made, and the
  // thread then looks at the queue at every read time-out).
  const int wakeFd;

  // Guarded by sendLock: a duplicate of the connection's descriptor (-1
  // while there is none), through which the teardown shuts the connection
  // down to end a read or a send in progress. Only a holder of the lock
  // closes the duplicate, so a shutdown never reaches a descriptor that was
  // closed and given to another open.
  std::mutex sendLock;
  int sendFd = -1;

  // The identity as the bus receives it (one JSON object).
  std::string identityText();
  // Calls the status-change callback, if set, with `status`.
  void reportStatus(const char* status);
  // The client id of the log lines.
  int loggedClientId();
  // Sets the owner's connected flag; a connection that ends drops (and
  // counts) what is still queued.
  void setConnected(bool connected);
  // Sends the queued messages on the connection, oldest first; false with
  // the reason when a send failed (the bus took too long, or the connection
  // broke).
  bool sendQueued(std::string* why);
  // Wakes the connection thread; takes the wake-up.
  void wake();
  void takeWake();
  // Hands the connection to the teardown; ends it (the reader sees the end
  // at once) and retires the duplicate.
  void shareConnection();
  void endConnection();
  // Shuts the shared connection down, which ends a read or a send in
  // progress, and wakes the thread.
  void interrupt();
};

class cEvents {
 public:
  cEvents();
  // Frees the controller only while no connection thread was ever started;
  // a client whose thread started is ended through deleteLater alone.
  ~cEvents();
  cEvents(const cEvents&) = delete;
  cEvents& operator=(const cEvents&) = delete;

  // Identity: the name and client id, the installation group id, the login
  // id and the sub-client ids.
  void setId(u_string name, int id);
  void setZAV_GID(u_string gid);
  void setLoginID(u_string login);
  void addClient(int id);

  void setCallBack(void* user, cEventsCallback callback);
  void setCallBackStatusChange(void* user, cEventsCallback callback);

  // Stores host and port and starts the connection thread. A host given as
  // "https://name" or "http://name" loses its scheme, and port 0 then means
  // 80. While the thread runs, only the port it reads at its next attempt
  // changes. Always 0.
  int connect(u_string host, int port);
  // The same in JSON mode (the greeting with the identity).
  int connectJsonMode(u_string host, int port);
  // Asks the connection thread to end; a send in progress can delay it by
  // up to the 10 s send time-out.
  void disconnect();

  // Publishes {"topic", "msg"} with "to_gid" and "to_who" when those are not
  // null. Never waits (see above).
  void publish(const char* topic, const char* msg, const char* toGid, const char* toWho);
  // Publishes {"topic", "msg": the object made of `msg`}.
  void publish(const char* topic, std::map<std::string, nlohmann::json>& msg);

  // Ends the client on a detached thread; the caller must not touch it
  // afterwards.
  void deleteLater();

  // Set by connectJsonMode.
  std::atomic<bool> jsonMode{false};
  // Owned by the client; freed by the teardown thread.
  cEventsController* controller;
  // True while the connection thread holds a connection that passed the
  // greeting; written under controller->queueLock.
  std::atomic<bool> connected{false};
  // Packets with data received since construction.
  std::atomic<uint32_t> receivedCount{0};
  // Messages published and never sent, since construction.
  std::atomic<uint32_t> droppedCount{0};
  // Packs published messages; guarded by controller->queueLock.
  zavproto txCodec;

 private:
  // Packs the message and queues it for the connection thread, or drops it.
  void send(const nlohmann::json& message);
};

}  // namespace ZAVT
