#include "vantor-server/server/start_pacer.h"

#include <algorithm>

#include "zavt/time_seam.h"

void StartPacer::Pace() {
  const int64_t now = vantor::timeseam::monotonicUs();
  beforePrevious_ = previous_;
  if (!previous_.known) {
    previous_ = {true, now};
    return;
  }
  // Due a spacing after the previous step was due; a grid further behind
  // than the catch-up allows moves up, so that at most catchUpSteps_ steps
  // start now.
  const int64_t due =
      std::max(previous_.us + spacingUs_, now - (catchUpSteps_ - 1) * spacingUs_);
  if (now < due) vantor::timeseam::sleepUs(due - now);
  previous_ = {true, due};
}

void StartPacer::Undo() { previous_ = beforePrevious_; }
