#pragma once
// Paces a run of steps start to start: a step begins no sooner than the
// spacing after the previous one began, so the step's own work counts
// toward the spacing instead of adding to it. A step that took longer than
// the spacing is followed at once. Used where a peer or the database is to
// see at most one step per spacing: the rows the synchronisation writes to
// a hub, the lines of an imported events file. Time runs on the time seam,
// in microseconds. One thread at a time.
#include <cstdint>

class StartPacer {
 public:
  explicit StartPacer(int64_t spacingUs) : spacingUs_(spacingUs) {}

  // Waits what is left of the spacing since the previous step began, and
  // marks the start of the next one. A step that had to wait counts as
  // started when it was due, so that a pause that overslept does not push
  // every later step back. The first call returns at once.
  void Pace();
  // The step just paced did not happen after all (nothing reached the
  // peer): the next one is paced from the step before it.
  void Undo();

 private:
  struct Start {
    bool known = false;
    int64_t us = 0;
  };
  int64_t spacingUs_;
  Start previous_;
  Start beforePrevious_;
};
