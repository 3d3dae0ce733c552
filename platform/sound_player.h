#pragma once
// Sound through the machine's own programs: the master volume with amixer,
// ".wav" files with aplay and ".mp3" files with mplayer. Each runs from an
// argument vector through the platform's program runner, so a file name is
// one argument whatever it holds.
//
// Before a new sound, the players of the same kind that this process
// started and that still run are ended; players of other programs on the
// machine are never touched.

// Sets the master volume to `level`, at most 70; the answer is amixer's
// exit status (127 when it could not be started).
int HAL_SetVolume(unsigned int level);

// Plays a file whose name contains ".mp3" (mplayer) or ".wav" (aplay),
// first ending this process's running players of that kind. With `wait`
// the call lasts as long as the sound and answers 0 (1 when the player
// could not be started); without it the player runs in the background and
// the answer is 0 once it has started (127 when it could not be). Any other
// name plays nothing and answers 0.
int HAL_PlaySound(const char* file, int wait);

// Plays `file` with mplayer, as long as the sound when `wait` is non-zero,
// in the background otherwise; the answer is the player's status (as
// HAL_SetVolume's, 0 for one started in the background).
int HAL_PlayMp3(const char* file, int wait);
