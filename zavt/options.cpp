/*
 * Maps command-line options to the atomic switches of one global record, through a table that
 * pairs each option text with a member pointer. Loading and clearing both walk that table, and
 * arguments it does not list are ignored.
 */
#include "zavt/options.h"

#include <algorithm>

tpOptions options;

namespace {

struct OptionName {
  const char* text;
  std::atomic<int32_t> tpOptions::*field;
};

// The shared fields appear twice; a field is on when any of its options is.
const OptionName kOptionNames[] = {
    {"-dbgws", &tpOptions::dbg_ws},
    {"-dbg-ws", &tpOptions::dbg_ws},
    {"-dbg-ws-disable", &tpOptions::dbg_ws_disable},
    {"-dbg-controladoras", &tpOptions::dbg_sinc},
    {"-dbg-sinc", &tpOptions::dbg_sinc},
    {"-dbg-sinc-user", &tpOptions::dbg_sinc_user},
    {"-dbg-sinc-media", &tpOptions::dbg_sinc_media},
    {"-dbg-sinc-hist", &tpOptions::dbg_sinc_hist},
    {"-dbg-stats", &tpOptions::dbg_stats},
    {"-dbg-ns", &tpOptions::dbg_ns},
    {"-dbg-delay", &tpOptions::dbg_delay},
    {"-dbg-db", &tpOptions::dbg_db},
    {"-dbg-all", &tpOptions::dbg_all},
    {"-dbg-eventos", &tpOptions::dbg_eventos},
    {"-sinc-mode", &tpOptions::sinc_mode},
    {"-cloud", &tpOptions::cloud},
    {"-debug", &tpOptions::debug},
    {"-dis-sinc-hist", &tpOptions::dis_sinc_hist},
    {"-dis-sinc-data", &tpOptions::dis_sinc_data},
};

}  // namespace

// Works through the table, so a field without a row there would keep its value.
void OPTIONS_Clear() {
  for (const auto& o : kOptionNames) (options.*(o.field)).store(0);
}

void OPTIONS_Load(const std::vector<std::string>& arguments) {
  OPTIONS_Clear();
  // Rows only ever store 1, so a row that finds no match cannot undo its partner: "-dbgws" alone
  // leaves dbg_ws at 1 though the "-dbg-ws" row misses.
  for (const auto& o : kOptionNames)
    if (std::find(arguments.begin(), arguments.end(), o.text) != arguments.end())
      (options.*(o.field)).store(1);
}
