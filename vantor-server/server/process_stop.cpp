#include "vantor-server/server/process_stop.h"

#include <pthread.h>
#include <signal.h>
#include <spdlog/logger.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "zavt/log.h"
#include "zavt/stop_signals.h"
#include "zavt/system.h"

namespace vantor {
namespace {

// Ends the process by `signal` at its default action: unblocked in this
// thread alone, it ends the process from here.
[[noreturn]] void endBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  std::_Exit(128 + signal);  // not reached
}

// The stop thread's body.
void stopOnSignal(const std::function<std::string()>& whatStops) {
  ZAVT::sSystem::SetThreadName("ProcessStop");
  const int signal = ZAVT::WaitForStopSignal();
  LOGI("%s: the server stops: %s", signal == SIGINT ? "SIGINT" : "SIGTERM", whatStops().c_str());
  if (auto logger = log::logger()) logger->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  endBy(signal);
}

}  // namespace

void StartProcessStopThread(std::function<std::string()> whatStops) {
  std::thread(stopOnSignal, std::move(whatStops)).detach();
}

}  // namespace vantor
