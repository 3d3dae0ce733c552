#pragma once
// The command lock of a hub handle and the state of its link.
//
// With the HTTPS transport the link counts as usable at all times: whether
// the hub answers shows only in the exchanges (cKORDEX_CMD::LastExchange).
#include <thread>

#include "hub-sdk/kordex_cmd.h"

// Locks the handle's command lock, waiting until it is free; 0. A handle
// without a controller has no lock: 1.
int KORDEX_Take(cKORDEX_CMD* handle);
int KORDEX_TakeMessage(cKORDEX_CMD* handle);
void KORDEX_Release(cKORDEX_CMD* handle);

// 0 when the link is usable (web transport, or TCP link up); otherwise asks
// for a connection and answers 1 (also 1 without a controller).
KORDEX_SDK_RESULT KORDEX_SDK_CMD_Connected(cKORDEX_CMD* handle);
// Makes sure the link is usable within the handle's wait time-out: 0 ready,
// 1 not connected.
KORDEX_SDK_RESULT KORDEX_SDK_CMD_WaitConnection(cKORDEX_CMD* handle);
// Starts the TCP link thread for the handle; 1 without a controller or when
// the controller is stopped.
KORDEX_SDK_RESULT KORDEX_SDK_Connect(cKORDEX_CMD* handle);
// Drops the TCP link; 0.
KORDEX_SDK_RESULT KORDEX_SDK_CloseConnection(cKORDEX_CMD* handle);

// The TCP command link's thread body for one handle: waits for a connect
// request, connects to the hub's command port, takes the hub's greeting as
// the sign that the link is up, and feeds what arrives to the receive
// context until the link is closed; stop ends it.
void tkConectar(cKORDEX_CMD* handle);
// Starts tkConectar for the handle's current controller on a thread of its
// own, detached or to be joined (then returned; null when detached or when
// the handle has no controller). The thread reads nothing of the handle
// after it starts, and the controller counts it until it has left, so a
// handle or controller torn down meanwhile is never used after it is freed.
std::thread* KORDEX_StartLinkThread(cKORDEX_CMD* handle, bool detach);

// Gives both contexts of the controller the state words of a new exchange
// and clears their reply-complete flags.
void KORDEX_ResetContexts(cKORDEX_Controller* controller);
