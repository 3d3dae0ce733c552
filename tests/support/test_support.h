#pragma once
// Helpers shared by the test binaries.
#include <chrono>
#include <functional>
#include <string>

namespace vantor::test {

// Polls `condition` until it holds or `timeout` passes; true when it held.
// The pause between polls grows from 2 ms to 50 ms, and follows a poll that
// took longer for as long as that poll took (at most a second). Tests wait
// on conditions, never on fixed sleeps.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A fresh empty folder under the build tree's temporary area, removed first
// if it exists.
std::string freshDir(const std::string& name);

// The whole content of a file as bytes; "" when it cannot be read.
std::string fileBytes(const std::string& path);

// The source and build trees (from the environment CTest sets).
std::string sourceDir();
std::string binaryDir();

// Time scale the test binaries run the program's pauses with.
constexpr double kTestTimeScale = 0.02;

}  // namespace vantor::test
