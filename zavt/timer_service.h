#pragma once
// Software timers of the client library.
//
// A timer is known to its users only as the address of its 32-bit value
// word: load it with a number of milliseconds and the service counts it down
// to 0; a word that reads 0 has run out. The address stays valid until the
// timer is removed. Words are read and written atomically (use the two
// helpers below, never a plain access), so a value may be stored from any
// thread at any time.
//
// A load sets the timer's deadline on the time seam's clock; every read
// works out the remainder from that deadline and the clock, so it is exact
// at any instant (whole milliseconds, rounded up), and timers run scaled
// when tests scale time. One tick thread per process keeps the words up to
// date for whoever looks at them between reads: it sleeps until the nearest
// deadline, or until a load, and costs nothing while no timer runs. On the
// manual test clock every move of the clock brings the words up to date
// before it returns, so a test reads exact remainders.
#include <atomic>
#include <cstdint>

// Registers a timer (value 0) and returns its value word; never null.
// `type` and `name` only describe the timer.
uint32_t* HAL_Timer_Add_WithName(int type, const char* name);

// The type the timer was registered with, or -1 for an address that is not
// a timer. Called with the value that is about to be stored, as the
// platform's HAL_TIMER_SetValue does: the countdown of that value then
// starts now, not at the tick before.
int HAL_Timer_GetType(uint32_t* timer, uint32_t value);

// The value the timer was last loaded with (0 before any load and for an
// address that is not a timer): what a test can check without racing the
// countdown.
uint32_t HAL_Timer_LastLoad(uint32_t* timer);

// One tick of 1 ms on every timer, for a driver other than the tick thread.
void HAL_Timer_Tick_Hook();

// Unregisters the timer; its address must not be used afterwards. Null and
// unknown addresses are ignored.
void HAL_Timer_Remove(uint32_t* timer);

// Starts the one tick thread of the process; later calls only report that
// it runs. True when the tick runs.
bool HAL_Timer_StartTick();

// True once the tick thread runs.
bool HAL_Timer_TickRunning();

// Access to a value word (null reads 0, a store to null is ignored). A read
// of a timer gives its remainder now; a store loads it, its countdown
// starting now. A word that is not a timer is read and stored atomically.
uint32_t HAL_Timer_Word_Read(uint32_t* timer);
void HAL_Timer_Word_Write(uint32_t* timer, uint32_t value);

// The timer service's clock: nominal milliseconds of the time seam's
// monotonic clock (scaled, or the manual clock, as the timers).
unsigned long HAL_TimerGetMiliseconds();

// A named timer owned by an object: registered by Initialize, removed by
// the destructor.
class hal_timer {
 public:
  hal_timer() = default;
  ~hal_timer();
  hal_timer(const hal_timer&) = delete;
  hal_timer& operator=(const hal_timer&) = delete;

  // Registers the timer (again, if it already was; the value restarts at 0).
  void Initialize(int type, const char* name);
  // Loads `ms` milliseconds (a negative value loads 0). A timer not yet
  // initialised registers itself first, so a load is never lost.
  hal_timer& operator=(int ms);
  // True once the timer has counted down to 0 (also before any load).
  bool Stopped() const { return value() == 0; }
  // Milliseconds that remain.
  uint32_t value() const { return HAL_Timer_Word_Read(word_); }
  // The milliseconds of the last load.
  uint32_t lastLoad() const { return HAL_Timer_LastLoad(word_); }
  // The value word, for code that works on the address.
  uint32_t* word() const { return word_; }

 private:
  uint32_t* word_ = nullptr;
};
