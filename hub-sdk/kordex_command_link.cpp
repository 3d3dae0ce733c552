// The raw TCP command link (port 1003): its thread and its send callback.
//
// States of the link: idle (waiting for a connect request) -> connecting ->
// up (the hub's first frame arrived whole) -> closed (close request, read
// error or protocol error) -> idle again; stop ends the thread from any state.
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>

#include "hub-sdk/kordex_debug.h"
#include "hub-sdk/kordex_link.h"
#include "zavt/hub_wire_format.h"
#include "zavt/log.h"
#include "zavt/tcp_client.h"
#include "zavt/time_seam.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
// A failed connect is tried again after this pause while reconnect is 1.
constexpr int kReconnectPauseMs = 5000;
constexpr int kIdlePollMs = 10;
// The link is read without waiting; an empty read pauses this long.
constexpr int kEmptyReadPauseMs = 100;
// After a reply the reader waits, at most this many steps of kIdlePollMs,
// for the command to take it before it decodes more bytes into the buffer.
constexpr int kReplyTakenPolls = 1000;
constexpr int kReplyTakenPollMs = 10;
// Frames are built in a buffer of this size (psend).
constexpr int kSendBufferSize = 2048;

std::atomic_ref<int32_t> flag(int32_t& word) { return std::atomic_ref<int32_t>(word); }
std::atomic_ref<void*> handleSlot(tpPROTOCOLO_CTX& context) {
  return std::atomic_ref<void*>(context.handle);
}

std::string linkHost(KORDEX_LINK_TARGET& target) {
  std::string address;
  {
    std::lock_guard lock(target.mutex);
    address = target.address;
  }
  // The port of the hub address belongs to the HTTPS transport; the link
  // uses the bare host with its own port.
  const ZAVT::hubwire::HubAddress parsed = ZAVT::hubwire::ParseHubAddress(address);
  return parsed.valid ? parsed.host : std::string();
}

// Sleeps `ms` in short steps, ending early once stop is set: a stopped
// controller's teardown should not wait out a whole reconnect pause.
void pauseUnlessStopped(cKORDEX_Controller* c, int ms) {
  for (int slept = 0; slept < ms && c->stop.load() == 0; slept += kIdlePollMs)
    vantor::timeseam::sleepMs(kIdlePollMs);
}

// The thread ends: it no longer serves the controller. The count goes last,
// since the teardown may free the controller as soon as it reads 0.
void leave(cKORDEX_Controller* c) {
  c->threadRunning.store(0);
  c->linkThreads.fetch_sub(1);
}

// tkConectar's body; the controller counted this thread before it started.
void serveLink(cKORDEX_Controller* c, cKORDEX_CMD* handle,
               std::shared_ptr<KORDEX_LINK_TARGET> target, uint16_t commandPort) {
  // One thread per controller; a second one started meanwhile ends.
  if (c->threadRunning.exchange(1) != 0) {
    c->linkThreads.fetch_sub(1);
    return;
  }
  pthread_setname_np(pthread_self(), "tkConectar");
  ZAVT::TcpClient client;
  c->threadEnded.store(0);
  const int port = commandPort != 0 ? commandPort : ZAVT::hubwire::kCommandLinkPort;
  tpPROTOCOLO_CTX& tx = c->transmit;
  tpPROTOCOLO_CTX& rx = c->receive;

  // One link per turn of this loop, until the handle is stopped.
  while (c->stop.load() == 0) {
    KORDEX_DEBUG("AGUARDANDO COMANDO PARA CONECTAR");
    handleSlot(tx).store(nullptr);
    c->closeRequest.store(0);
    bool first = true;

    // Idle until a command asks for the link; a stop or close ends the thread.
    while (c->connectRequest.load() == 0) {
      c->linkUp.store(0);
      if (c->stop.load() != 0 || c->closeRequest.load() != 0) {
        KORDEX_PRINT("FECHANDO CONEXAO COM O KORDEX....");
        leave(c);
        return;
      }
      vantor::timeseam::sleepMs(kIdlePollMs);
    }

    // Connect; a failure either ends the thread (no reconnection wanted) or
    // pauses and waits for the next request.
    KORDEX_DEBUG("CONECTANDO");
    handleSlot(tx).store(handle);
    c->closeRequest.store(0);
    c->linkUp.store(0);
    const std::string host = linkHost(*target);
    if (client.Connect(host.c_str(), port, kConnectTimeoutMs) != 0) {
      KORDEX_DEBUG("%s", client.LastError().c_str());
      if (c->reconnect.load() == 0) {
        c->stop.store(1);
        KORDEX_PRINT("FECHANDO CONEXAO COM O KORDEX....");
        leave(c);
        return;
      }
      pauseUnlessStopped(c, kReconnectPauseMs);
      continue;
    }

    client.SetNoDelay(true);
    client.SetBlocking(true);
    c->socket.store(client.Socket());
    // A new stream: half a frame left from the last link is no part of it.
    PROTOCOLO_V1_Int_Rx_Reset(&rx);
    flag(rx.protocolError).store(0);
    flag(rx.replyComplete).store(0);
    vantor::timeseam::sleepMs(5);

    // Read until the link closes. The hub's first frame is its greeting: a
    // whole one marks the link up; later frames are replies to commands.
    for (;;) {
      if (c->closeRequest.load() != 0) {
        KORDEX_PRINT("FECHANDO CONEXAO COM O KORDEX....");
        break;
      }
      const int n = client.Receive(c->receiveBuffer, sizeof c->receiveBuffer, 0);
      if (n == 0) {
        vantor::timeseam::sleepMs(kEmptyReadPauseMs);
        continue;
      }
      if (n < 0) {
        KORDEX_DEBUG("CLOSE");
        break;
      }
      KORDEX_DEBUG("len=%d", n);
      for (int i = 0; i < n; ++i) {
        PROTOCOLO_V1_Int_Rx(&rx, c->receiveBuffer[i]);
        if (flag(rx.replyComplete).load() != 0) break;
      }
      const bool complete = flag(rx.replyComplete).load() != 0;
      if (flag(rx.protocolError).load() != 0 && !complete) {
        KORDEX_PRINT("ERRO NO PROTOCOLO ZAV\nFECHANDO CONEXAO COM O KORDEX");
        break;
      }
      if (!first) {
        // The reply stays in the buffer until the command that sent the
        // packet has read it (its next send clears the flag). A close
        // request cuts the wait short, so closing never waits ten seconds.
        for (int i = 0; i < kReplyTakenPolls && flag(rx.replyComplete).load() != 0 &&
                        c->closeRequest.load() == 0;
             ++i)
          vantor::timeseam::sleepMs(kReplyTakenPollMs);
        continue;
      }
      if (!complete) {
        KORDEX_DEBUG("CONEXAO NAO DEVOLVEU OK FECHANDO !!!");
        break;
      }
      KORDEX_DEBUG("CONEXAO DEVOLVEU OK!!!");
      flag(rx.replyComplete).store(0);
      flag(tx.replyComplete).store(0);
      c->linkUp.store(1);
      first = false;
    }

    // The link is marked down and the socket word goes to -1 before the
    // descriptor is closed: a command that looks now waits for a new link
    // rather than writing to a closed socket or to a number the system has
    // already reused.
    KORDEX_PRINT("FECHANDO CONEXAO COM O KORDEX AGUARDANDO PROTOCOLO ZAV ENCERRAR");
    c->linkUp.store(0);
    c->socket.store(-1);
    client.Close();
    while (flag(tx.busy).load() != 0) vantor::timeseam::sleepMs(2);
    KORDEX_PRINT("FECHANDO CONEXAO COM O KORDEX");
    c->closeRequest.store(0);
    c->linkUp.store(0);
    c->connectRequest.store(0);
    KORDEX_DEBUG("CONEXÃO FECHADA");
  }

  KORDEX_DEBUG("!!!! SAIU !!!!!!");
  c->connectRequest.store(0);
  c->linkUp.store(0);
  handleSlot(tx).store(nullptr);
  c->threadEnded.store(1);
  leave(c);
}

}  // namespace

std::thread* KORDEX_StartLinkThread(cKORDEX_CMD* handle, bool detach) {
  if (handle == nullptr || handle->controller == nullptr) return nullptr;
  cKORDEX_Controller* c = handle->controller;
  // Everything the thread needs of the handle is taken here, while the
  // handle is surely alive.
  c->linkThreads.fetch_add(1);
  std::thread* thread = nullptr;
  try {
    thread = new std::thread(serveLink, c, handle, handle->LinkTarget(), handle->commandPort);
  } catch (const std::exception& e) {
    c->linkThreads.fetch_sub(1);
    LOGE("the command link thread cannot start: %s", e.what());
    return nullptr;
  }
  if (!detach) return thread;
  thread->detach();
  delete thread;
  return nullptr;
}

void tkConectar(cKORDEX_CMD* handle) {
  if (handle == nullptr || handle->controller == nullptr) return;
  cKORDEX_Controller* c = handle->controller;
  c->linkThreads.fetch_add(1);
  serveLink(c, handle, handle->LinkTarget(), handle->commandPort);
}

int cKORDEX_CMD::psend(const void* context) {
  auto* tx = const_cast<tpPROTOCOLO_CTX*>(static_cast<const tpPROTOCOLO_CTX*>(context));
  if (tx == nullptr) return 1;
  auto* handle = static_cast<cKORDEX_CMD*>(handleSlot(*tx).load());
  if (handle == nullptr || handle->controller == nullptr) return 1;
  cKORDEX_Controller* c = handle->controller;
  // Only the handle's current controller owns the socket below.
  if (&c->transmit != tx) return 1;
  const int fd = c->socket.load();
  if (fd < 0) return 1;
  flag(c->receive.replyComplete).store(0);
  flag(tx->replyComplete).store(0);
  uint8_t out[kSendBufferSize];
  const int framed = PROTOCOLO_V1_MountSendBuffer(tx, out, sizeof out);
  const int sent = framed > 0 ? u_tcp_send(fd, out, framed) : 0;
  if (sent < 1) {
    // Nothing went out: the exchange ends now as "not sent" instead of
    // waiting out the reply time-out for a reply that cannot come.
    vantor::timeseam::sleepMs(5);
    return 1;
  }
  KORDEX_DEBUG("OK");
  return 0;
}
