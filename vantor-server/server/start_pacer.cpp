#include "vantor-server/server/start_pacer.h"

#include <algorithm>

#include "zavt/time_seam.h"

void StartPacer::Pace() {
  const int64_t now = vantor::timeseam::monotonicUs();
  const int64_t due = previous_.us + spacingUs_;
  beforePrevious_ = previous_;
  if (!previous_.known) {
    previous_ = {true, now};
    return;
  }
  if (now < due) vantor::timeseam::sleepUs(due - now);
  previous_ = {true, std::max(now, due)};
}

void StartPacer::Undo() { previous_ = beforePrevious_; }
