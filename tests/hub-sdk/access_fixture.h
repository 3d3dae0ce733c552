#pragma once
// A hub simulator that holds the access-data commands, and request records
// with their buffers, for the tests of the erase, user and media commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hub_access_commands.h"
#include "support/hub_fixture.h"

namespace vantor::test {

class AccessTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    if (HasFatalFailure()) return;
    hubsim::InstallAccessCommands(*hub_);
  }

  // The command lock is free (nothing was left holding it).
  bool lockIsFree() {
    std::mutex& lock = handle_->controller->commandLock;
    if (!lock.try_lock()) return false;
    lock.unlock();
    return true;
  }

  // The command packets the hub received, in order.
  std::vector<std::string> packets() {
    std::vector<std::string> out;
    for (const auto& e : hub_->journal().entries()) out.push_back(e.body);
    return out;
  }

  // Adds a user straight to the hub's table.
  uint32_t putUser(uint32_t id, const std::string& name = "Owner") {
    hubsim::HubUser u;
    u.id = id;
    u.text = name;
    return hub_->records().putUser(u);
  }
};

// A user request with its buffers.
struct UserRecord {
  UserRecord() { KORDEX_SDK_USER_DataAlloc(&u); }
  ~UserRecord() { KORDEX_SDK_USER_DataFree(&u); }
  UserRecord(const UserRecord&) = delete;
  UserRecord& operator=(const UserRecord&) = delete;
  tpKORDEX_SDK_VANTOR_USER* operator->() { return &u; }
  tpKORDEX_SDK_VANTOR_USER* get() { return &u; }
  tpKORDEX_SDK_VANTOR_USER u;
};

// A media request with its buffers.
struct MediaRecord {
  MediaRecord() { KORDEX_SDK_MEDIA_DataAlloc(&m); }
  ~MediaRecord() { KORDEX_SDK_MEDIA_DataFree(&m); }
  MediaRecord(const MediaRecord&) = delete;
  MediaRecord& operator=(const MediaRecord&) = delete;
  tpKORDEX_SDK_VANTOR_MEDIA* operator->() { return &m; }
  tpKORDEX_SDK_VANTOR_MEDIA* get() { return &m; }
  tpKORDEX_SDK_VANTOR_MEDIA m;
};

// Copies a test text into a record's buffer of `size` bytes.
inline void setText(char* buffer, size_t size, const std::string& text) {
  ASSERT_LT(text.size(), size) << text;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

// A UTF-8 text of `n` times `piece`.
inline std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace vantor::test
