/*
 * Sends short texts to a hub, either directly in the caller's thread or, for directives, from a
 * thread of their own. Direct messages take the message lock, make one exchange without busy
 * retries and release it. A directive is copied into a job with a separate handle on the same
 * controller, so the caller can return at once; the controller receives the thread and a flag that
 * tells when it has finished. Texts go out in Latin-1 with '?' for what it cannot hold.
 */
#include "hub-sdk/kordex_messages.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "hub-sdk/kordex_cmd.h"
#include "hub-sdk/kordex_hub_text.h"
#include "hub-sdk/kordex_link.h"
#include "hub-sdk/kordex_single_exchange.h"
#include "zavt/log.h"

namespace {

// The exchange of a message: sent once, with the short reply time-out.
KORDEX_SDK_RESULT sendMessage(cKORDEX_CMD* handle, const KORDEX_BUILD& build) {
  // Once this succeeds, both ways out below must release the lock.
  if (KORDEX_TakeMessage(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  // A message is not worth a wait for the link: it goes now or not at all.
  if (KORDEX_SDK_CMD_Connected(handle) != KORDEX_SDK_RESULT_OK) {
    KORDEX_Release(handle);
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  }
  KORDEX_EXCHANGE_OPTIONS options;
  options.retryBusy = false;
  options.replyTimeoutSec = KORDEX_SDK_MESSAGE_TIMEOUT_SEC;
  const KORDEX_SDK_RESULT result = KORDEX_SDK_Exchange(handle, build, options);
  KORDEX_Release(handle);
  return result;
}

// Losing a character is acceptable for text that is only shown, unlike a printed code, which must
// go exactly or not at all.
std::string shownText(const char* text) {
  std::string latin1;
  KORDEX_ToShownHubText(text, latin1);
  return latin1;
}

// Exactly one of the two ids is meant to be 0 or more; the callers pass -1 for the other. OK means
// that the thread was started, not that the hub took the directive.
KORDEX_SDK_RESULT startDirective(cKORDEX_CMD* handle, int targetId, int masterId,
                                 const char* text, int* out, char* errorText) {
  if (out != nullptr) *out = 0;
  KORDEX_SetErrorText(errorText, "");
  if (handle == nullptr || handle->controller == nullptr) return KORDEX_SDK_RESULT_NOT_CONNECTED;
  // Job and handle stay in unique_ptrs until the thread exists, so an early failure frees both.
  auto job = std::make_unique<tpKORDEX_SDK_DIRECTIVE_JOB>();
  job->targetId = targetId;
  job->masterId = masterId;
  const std::string latin1 = shownText(text);
  // The job holds its own copy, cut to its fixed size, because the caller's text may be gone when
  // the thread runs.
  KORDEX_CopyText(job->text, sizeof job->text, latin1.c_str());

  // The thread's own handle on this controller, with the caller's settings.
  cKORDEX_Controller* controller = handle->controller;
  auto own = std::make_unique<cKORDEX_CMD>(handle->clientId);
  own->controller = controller;
  // These are copies: later changes to the caller's handle do not reach the directive.
  own->waitTimeout.store(handle->waitTimeout.load());
  own->retryCount.store(handle->retryCount.load());
  std::memcpy(own->hubAddress, handle->hubAddress, sizeof own->hubAddress);
  // The raw link is asked for here, while the caller's handle is surely
  // alive; the web transport needs none.
  if (controller->transmit.transport != 1) KORDEX_SDK_Connect(handle);

  // Shared by the thread and the controller, so it lives until the later of the two lets go.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread* thread = nullptr;
  try {
    // The lambda gets raw pointers. tkSendDiretiva frees the job, the lambda deletes the handle,
    // and the flag is set last, when nothing is left to clean up.
    thread = new std::thread([ownHandle = own.get(), ownJob = job.get(), finished] {
      tkSendDiretiva(ownHandle, ownJob);
      // The controller is not the thread's to free.
      ownHandle->controller = nullptr;
      delete ownHandle;
      finished->store(true);
    });
  } catch (const std::exception& e) {
    // The thread never ran, so the handle is still owned here. The shared controller is detached
    // before the handle is destroyed.
    own->controller = nullptr;
    LOGE("a directive thread cannot start: %s", e.what());
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  }
  // The thread owns them now.
  own.release();
  job.release();
  // Hands over both the thread object and its flag; this function does not wait for the thread.
  controller->AddDirectiveThread(thread, finished);
  return KORDEX_SDK_RESULT_OK;
}

}  // namespace

KORDEX_SDK_RESULT KORDEX_SDK_SendMessage(cKORDEX_CMD* handle, const char* text) {
  return KORDEX_SDK_SendMessageTyped2(handle, text, 0, 0);
}

KORDEX_SDK_RESULT KORDEX_SDK_SendMessageTyped(cKORDEX_CMD* handle, const char* text, int a) {
  return KORDEX_SDK_SendMessageTyped2(handle, text, a, 0);
}

KORDEX_SDK_RESULT KORDEX_SDK_SendMessageTyped2(cKORDEX_CMD* handle, const char* text, int a,
                                               int b) {
  // Converted before the lock is taken. The builder refers to this local, which lives until the
  // exchange has returned.
  const std::string latin1 = shownText(text);
  return sendMessage(handle, [&](KORDEX_PACKET& p) {
    p.header('C', '5').u32(static_cast<uint32_t>(a)).u32(static_cast<uint32_t>(b));
    p.text(latin1.c_str());
    return true;
  });
}

KORDEX_SDK_RESULT KORDEX_SDK_SendMessage2(cKORDEX_CMD* handle, const char* text, int a, int b,
                                          int c) {
  const std::string latin1 = shownText(text);
  return sendMessage(handle, [&](KORDEX_PACKET& p) {
    // Same layout as the message above, but with a third number between the first two and the
    // text.
    p.header('C', '9').u32(static_cast<uint32_t>(a)).u32(static_cast<uint32_t>(b));
    p.u32(static_cast<uint32_t>(c)).text(latin1.c_str());
    return true;
  });
}

// Goes straight to the exchange without testing the link first, and keeps the default reply
// time-out instead of the short one.
KORDEX_SDK_RESULT KORDEX_SDK_SendMessage_SincEND(cKORDEX_CMD* handle) {
  if (KORDEX_TakeMessage(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  KORDEX_EXCHANGE_OPTIONS options;
  options.retryBusy = false;
  const KORDEX_SDK_RESULT result = KORDEX_SDK_Exchange(
      handle,
      [](KORDEX_PACKET& p) {
        p.header('C', '3');
        return true;
      },
      options);
  KORDEX_Release(handle);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_DIRETIVA_Send(cKORDEX_CMD* handle, int targetId, const char* text,
                                           int* out, char* errorText) {
  return startDirective(handle, targetId, -1, text, out, errorText);
}

KORDEX_SDK_RESULT KORDEX_SDK_DIRETIVA_Send_MasterId(cKORDEX_CMD* handle, int masterId,
                                                    const char* text, int* out,
                                                    char* errorText) {
  return startDirective(handle, -1, masterId, text, out, errorText);
}

// Takes ownership of the job and frees it on every path, even when the lock is refused. The handle
// still belongs to the caller. The outcome of the exchange is not reported.
void tkSendDiretiva(cKORDEX_CMD* handle, tpKORDEX_SDK_DIRECTIVE_JOB* job) {
  std::unique_ptr<tpKORDEX_SDK_DIRECTIVE_JOB> owned(job);
  // Linux limits thread names to 16 bytes with the terminator; this one needs 15.
  pthread_setname_np(pthread_self(), "tkSendDiretiva");
  if (job == nullptr || KORDEX_Take(handle) != 0) return;
  // A job with neither a target nor a master has nowhere to go.
  if (job->targetId >= 0 || job->masterId >= 0) {
    KORDEX_EXCHANGE_OPTIONS options;
    options.retryBusy = false;
    KORDEX_SDK_Exchange(
        handle,
        [&](KORDEX_PACKET& p) {
          // A target id goes as 32 bits and wins if both ids are given. A master id goes as a
          // marker byte and three bytes, high byte first: 70000 becomes 1, 17, 112.
          p.header('M', '8');
          if (job->targetId >= 0)
            p.u32(static_cast<uint32_t>(job->targetId));
          else
            p.u8(KORDEX_SDK_DIRECTIVE_TO_MASTER).u8(static_cast<uint8_t>(job->masterId >> 16))
                .u8(static_cast<uint8_t>(job->masterId >> 8))
                .u8(static_cast<uint8_t>(job->masterId));
          p.u32(job->flag).text(job->text);
          return true;
        },
        options);
  }
  KORDEX_Release(handle);
}
