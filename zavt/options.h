#pragma once
// The option record: process-wide switches set from the command line at
// start-up (ZAVT::sSystem::Initialize) and read everywhere without a lock.
//
// Each field is 1 when its option is among the program's arguments (exact
// match) and 0 otherwise. Two pairs of options share a field: "-dbgws" and
// "-dbg-ws"; "-dbg-controladoras" and "-dbg-sinc".
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct tpOptions {
  std::atomic<int32_t> dbg_ws{0};           // "-dbgws", "-dbg-ws"
  std::atomic<int32_t> dbg_ws_disable{0};   // "-dbg-ws-disable"
  std::atomic<int32_t> dbg_sinc{0};         // "-dbg-controladoras", "-dbg-sinc"
  std::atomic<int32_t> dbg_sinc_user{0};    // "-dbg-sinc-user"
  std::atomic<int32_t> dbg_sinc_media{0};   // "-dbg-sinc-media"
  std::atomic<int32_t> dbg_sinc_hist{0};    // "-dbg-sinc-hist"
  std::atomic<int32_t> dbg_stats{0};        // "-dbg-stats"
  std::atomic<int32_t> dbg_ns{0};           // "-dbg-ns"
  std::atomic<int32_t> dbg_delay{0};        // "-dbg-delay"
  std::atomic<int32_t> dbg_db{0};           // "-dbg-db"
  std::atomic<int32_t> dbg_all{0};          // "-dbg-all"
  std::atomic<int32_t> dbg_eventos{0};      // "-dbg-eventos"
  std::atomic<int32_t> sinc_mode{0};        // "-sinc-mode"
  std::atomic<int32_t> cloud{0};            // "-cloud"
  std::atomic<int32_t> debug{0};            // "-debug"
  std::atomic<int32_t> dis_sinc_hist{0};    // "-dis-sinc-hist"
  std::atomic<int32_t> dis_sinc_data{0};    // "-dis-sinc-data"
};

extern tpOptions options;

// Sets every field from the arguments (program name excluded).
void OPTIONS_Load(const std::vector<std::string>& arguments);
// All fields back to 0 (tests).
void OPTIONS_Clear();
