#include "hub-sdk/kordex_link.h"

#include <thread>

#include "hub-sdk/kordex_debug.h"
#include "zavt/tcp_client.h"
#include "zavt/time_seam.h"

int KORDEX_Take(cKORDEX_CMD* handle) {
  if (handle == nullptr || handle->controller == nullptr) return 1;
  handle->controller->commandLock.lock();
  return 0;
}

int KORDEX_TakeMessage(cKORDEX_CMD* handle) { return KORDEX_Take(handle); }

void KORDEX_Release(cKORDEX_CMD* handle) {
  if (handle == nullptr || handle->controller == nullptr) return;
  handle->controller->commandLock.unlock();
}

KORDEX_SDK_RESULT KORDEX_SDK_CMD_Connected(cKORDEX_CMD* handle) {
  if (handle == nullptr || handle->controller == nullptr) return KORDEX_SDK_RESULT_NOT_CONNECTED;
  cKORDEX_Controller* c = handle->controller;
  if (c->transmit.transport == 1 || c->linkUp.load() != 0) return KORDEX_SDK_RESULT_OK;
  c->connectRequest.store(1);
  return KORDEX_SDK_RESULT_NOT_CONNECTED;
}

KORDEX_SDK_RESULT KORDEX_SDK_CMD_WaitConnection(cKORDEX_CMD* handle) {
  if (handle == nullptr) return KORDEX_SDK_RESULT_NOT_CONNECTED;
  // A wait time-out under one second is taken as unset.
  if (handle->waitTimeout.load() < 1000) handle->waitTimeout.store(5000);
  // No controller: no link can come, so there is nothing to wait for.
  cKORDEX_Controller* c = handle->controller;
  if (c == nullptr) return KORDEX_SDK_RESULT_NOT_CONNECTED;
  // The web transport opens a connection per exchange: nothing to wait for.
  if (c->transmit.transport == 1) return KORDEX_SDK_RESULT_OK;
  // The raw link: fresh contexts, and ask the link thread to connect.
  KORDEX_ResetContexts(c);
  KORDEX_SDK_Connect(handle);
  // The count starts at the wait time-out, so the wait lasts at least
  // that many milliseconds.
  uint32_t remaining = handle->waitTimeout.load();
  for (;;) {
    if (KORDEX_SDK_CMD_Connected(handle) == KORDEX_SDK_RESULT_OK) return KORDEX_SDK_RESULT_OK;
    if (remaining > 0) --remaining;
    KORDEX_SDK_DelayTaks(1);
    vantor::timeseam::sleepMs(1);
    if (remaining == 0) return KORDEX_SDK_RESULT_NOT_CONNECTED;
  }
}

KORDEX_SDK_RESULT KORDEX_SDK_Connect(cKORDEX_CMD* handle) {
  if (handle == nullptr || handle->controller == nullptr) return KORDEX_SDK_RESULT_NOT_CONNECTED;
  cKORDEX_Controller* c = handle->controller;
  if (c->stop.load() != 0) return KORDEX_SDK_RESULT_NOT_CONNECTED;
  KORDEX_DEBUG("CONECTAR %s:%u", handle->hubAddress, handle->commandPort);
  KORDEX_ResetContexts(c);
  c->connectRequest.store(1);
  KORDEX_StartLinkThread(handle, true);
  return KORDEX_SDK_RESULT_OK;
}

KORDEX_SDK_RESULT KORDEX_SDK_CloseConnection(cKORDEX_CMD* handle) {
  if (handle == nullptr || handle->controller == nullptr) return KORDEX_SDK_RESULT_OK;
  cKORDEX_Controller* c = handle->controller;
  KORDEX_DEBUG("FECHAR CONEXAO %s:%u", handle->hubAddress, handle->commandPort);
  KORDEX_ResetContexts(c);
  c->connectRequest.store(0);
  c->closeRequest.store(1);
  // An exchange under way ends first (it has its own time-out).
  while (std::atomic_ref<int32_t>(c->transmit.busy).load() != 0) std::this_thread::yield();
  if (const int fd = c->socket.load(); fd >= 0) u_tcp_close(fd);
  if (c->linkUp.load() == 0) {
    c->connectRequest.store(0);
    return KORDEX_SDK_RESULT_OK;
  }
  while (c->closeRequest.load() == 1 && c->socket.load() >= 0 && c->threadRunning.load() != 0)
    vantor::timeseam::sleepMs(10);
  return KORDEX_SDK_RESULT_OK;
}
