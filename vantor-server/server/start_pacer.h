#pragma once
// Paces a run of steps start to start: a step begins no sooner than the
// spacing after the previous one began, so the step's own work counts
// toward the spacing instead of adding to it. Used where a peer or the
// database is to see at most one step per spacing: the rows the
// synchronisation writes to a hub, the lines of an imported events file.
// Time runs on the time seam, in microseconds. One thread at a time.
//
// The steps keep a grid: the n-th step after the first is due n spacings
// after it. A step that took longer than its spacing is followed at once;
// with a catch-up of more than one step, the steps after it start at once
// until the run is back on the grid, but never more than `catchUpSteps` of
// them at once (the step that overran may have reached the peer at its
// very end), so the peer never sees more than that many steps beyond one
// within a spacing, and what a longer stall lags beyond that is lost rather
// than made up in a burst. A catch-up of one loses every overrun.
#include <cstdint>

class StartPacer {
 public:
  explicit StartPacer(int64_t spacingUs, int catchUpSteps = 1)
      : spacingUs_(spacingUs), catchUpSteps_(catchUpSteps < 1 ? 1 : catchUpSteps) {}

  // Waits until the next step is due, and marks its start. A step that had
  // to wait counts as started when it was due, so that a pause that
  // overslept does not push every later step back. The first call returns
  // at once.
  void Pace();
  // The step just paced did not happen after all (nothing reached the
  // peer): the next one is paced from the step before it.
  void Undo();
  // A new run: the next call returns at once and starts a new grid.
  void Restart() { previous_ = beforePrevious_ = {}; }

 private:
  struct Start {
    bool known = false;
    int64_t us = 0;
  };
  // Constant after construction.
  int64_t spacingUs_;
  int catchUpSteps_;

  Start previous_;
  Start beforePrevious_;
};
