/*
 * Checks which command lines the sound calls produce, without starting a program. The fixture
 * installs a runner that records each argument list and answers with success or, when startFails_
 * is set, a failed start. Background commands also leave their onEnd callback in running_, which
 * endPlayer uses to act out a player's exit. Tests call forget between steps so that runs shows
 * the current step alone.
 */
#include "platform/sound_player.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/program_runner.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;
using vantor::platform::ScopedCommandRunner;
using Argv = std::vector<std::string>;

// Records every program the code runs; players started in the background
// get made-up pids, and the test ends them through their end calls.
class SoundPlayer : public ::testing::Test {
 protected:
  void TearDown() override {
    // Players still kept from this test end, so the next one starts clean.
    for (auto& [pid, onEnd] : running_)
      if (onEnd) onEnd(pid);
  }

  std::vector<Argv> runs() {
    std::lock_guard lock(lock_);
    return runs_;
  }
  void forget() {
    std::lock_guard lock(lock_);
    runs_.clear();
  }
  // The background player `pid` ends by itself.
  void endPlayer(pid_t pid) {
    for (auto& [p, onEnd] : running_)
      if (p == pid && onEnd) {
        onEnd(pid);
        // Cleared so that TearDown, or a second endPlayer, does not report the same end again.
        onEnd = nullptr;
      }
  }

  bool startFails_ = false;
  ScopedCommandRunner runner_{[this](const Command& cmd) {
    CommandResult r;
    std::lock_guard lock(lock_);
    runs_.push_back(cmd.argv);
    if (startFails_) {
      r.error = cmd.argv[0] + ": program not found";
      return r;
    }
    r.started = true;
    if (!cmd.wait) {
      // Only background commands take a pid, so waited ones such as the kills below do not move
      // the count: the three players of the first test are 4242, 4243 and 4244.
      r.pid = nextPid_++;
      running_.emplace_back(r.pid, cmd.onEnd);
    } else {
      r.exited = true;
      r.exitCode = 0;
    }
    return r;
  }};

 private:
  std::mutex lock_;
  std::vector<Argv> runs_;
  std::vector<std::pair<pid_t, std::function<void(pid_t)>>> running_;
  pid_t nextPid_ = 4242;
};

TEST_F(SoundPlayer, AWavEndsTheAplayItStartedBeforeAndNothingElse) {
  EXPECT_EQ(HAL_PlaySound("/sons/porta.wav", 0), 0);
  EXPECT_EQ(runs(), (std::vector<Argv>{{"aplay", "/sons/porta.wav"}}));
  forget();
  EXPECT_EQ(HAL_PlayMp3("musica.mp3", 0), 0);  // pid 4243: an mplayer
  // The second wav signals 4242, the aplay before it, and leaves the mplayer 4243 running.
  EXPECT_EQ(HAL_PlaySound("b.wav", 0), 0);
  EXPECT_EQ(runs(), (std::vector<Argv>{{"mplayer", "musica.mp3"},
                                       {"kill", "-TERM", "--", "4242"},
                                       {"kill", "-KILL", "--", "4242"},
                                       {"aplay", "b.wav"}}));
  // The player that ended by itself is not signalled.
  endPlayer(4242);
  endPlayer(4244);
  forget();
  // Both aplay processes have reported their end by now, so no kill may come before the new one.
  EXPECT_EQ(HAL_PlaySound("c.wav", 0), 0);
  EXPECT_EQ(runs(), (std::vector<Argv>{{"aplay", "c.wav"}}));
  // An mp3 ends this process's mplayer and plays quietly.
  forget();
  EXPECT_EQ(HAL_PlaySound("d.mp3", 1), 0);
  EXPECT_EQ(runs(), (std::vector<Argv>{{"kill", "-TERM", "--", "4243"},
                                       {"kill", "-KILL", "--", "4243"},
                                       {"mplayer", "-msglevel", "all=-1", "d.mp3"}}));
}

TEST_F(SoundPlayer, AFileNameIsOneArgumentWhateverItHolds) {
  // A shell would split this name or run parts of it. It must come through as a single argument,
  // and its .wav ending is what still selects aplay.
  const std::string name = "x; rm -rf / $(touch M) `id` 'a b'.wav";
  EXPECT_EQ(HAL_PlaySound(name.c_str(), 1), 0);
  EXPECT_EQ(runs(), (std::vector<Argv>{{"aplay", name}}));
}

TEST_F(SoundPlayer, OtherFilesPlayNothing) {
  EXPECT_EQ(HAL_PlaySound("notas.txt", 0), 0);
  EXPECT_EQ(HAL_PlaySound(nullptr, 0), 0);
  EXPECT_TRUE(runs().empty());
}

TEST_F(SoundPlayer, APlayerThatDoesNotStartIsAnswered) {
  startFails_ = true;
  // The answer to a failed start depends on the call: HAL_PlaySound gives 1 or 127 according to
  // its second argument, while HAL_PlayMp3 gives 127 even with 1.
  EXPECT_EQ(HAL_PlaySound("a.wav", 1), 1);
  EXPECT_EQ(HAL_PlaySound("a.wav", 0), 127);
  EXPECT_EQ(HAL_PlayMp3("a.mp3", 1), 127);
}

TEST_F(SoundPlayer, TheVolumeIsCappedAt70) {
  struct Case {
    unsigned int level;
    const char* set;
  };
  // 100 is cut to 70, the limit itself passes, and lower levels down to 0 go through unchanged.
  for (const Case& c : {Case{100, "70"}, Case{70, "70"}, Case{35, "35"}, Case{0, "0"}}) {
    forget();
    EXPECT_EQ(HAL_SetVolume(c.level), 0);
    EXPECT_EQ(runs(), (std::vector<Argv>{{"amixer", "set", "Master", c.set}})) << c.level;
  }
}

}  // namespace
