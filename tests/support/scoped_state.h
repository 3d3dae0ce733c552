#pragma once
// Guards for process-wide state a test changes. Each puts back what it found
// when it goes out of scope, also when a failed assertion ends the test
// early, so nothing leaks into the next test of a whole-binary run.
#include <atomic>
#include <optional>
#include <string>
#include <type_traits>

namespace vantor::test {

// A process-wide switch: an atomic word of the options or switch records.
template <typename T>
class ScopedValue {
 public:
  ScopedValue(std::atomic<T>& target, std::type_identity_t<T> value) : target_(target), previous_(target.exchange(value)) {}
  ~ScopedValue() { target_.store(previous_); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  std::atomic<T>& target_;
  T previous_;
};

// An environment variable of this process; no value unsets it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A value of the process's settings (vantor::Settings). A key that had no
// value is left empty afterwards.
class ScopedSetting {
 public:
  ScopedSetting(std::string key, const std::string& value);
  ~ScopedSetting();
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string key_;
  std::optional<std::string> previous_;
};

// The time seam's scale. Scale 1 is real time: for tests whose real peers
// (programs, other processes) must answer within a time-out that the code
// counts on the seam, where the test scale would shrink 30 s to 600 ms and
// let a loaded machine decide the result.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double scale);
  ~ScopedTimeScale();
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  double previous_;
};

}  // namespace vantor::test
