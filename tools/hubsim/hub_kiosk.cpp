/*
 * Reads framed requests from a socket and answers card requests from the device records. serve()
 * keeps the frame state outside its read loop, so a frame may be split over several reads and one
 * read may hold several frames.
 */
#include "hub_kiosk.h"

#include <sys/socket.h>

#include <cerrno>

#include "zavt/hub_wire_format.h"

namespace hubsim {
namespace {

using ZAVT::hubwire::kFrameEnd;
using ZAVT::hubwire::kFrameStart;

// Longest request text the kiosk keeps; a longer frame is dropped.
constexpr size_t kRequestMax = 100;

std::string kioskAnswer(const std::string& text) {
  return static_cast<char>(kFrameStart) + text + static_cast<char>(kFrameEnd);
}

}  // namespace

KioskListener::KioskListener(HubDeviceRecords& records) : records_(records) {}

KioskListener::~KioskListener() { core_.stop(); }

bool KioskListener::serve(int fd) {
  std::string text;
  bool inFrame = false;
  char buffer[256];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      const auto byte = static_cast<uint8_t>(buffer[i]);
      // A start byte inside a frame drops the text so far and begins a new frame.
      if (byte == kFrameStart) {
        inFrame = true;
        text.clear();
      } else if (inFrame && byte == kFrameEnd) {
        inFrame = false;
        if (text == kKioskEject) {
          records_.noteKioskEject();
        } else if (text == kKioskIssue && !silent_.load()) {
          // Silent mode is tested before this call, so an unanswered request issues no card;
          // ejects are counted even then.
          const std::optional<std::string> card = records_.issueKioskCard();
          const std::string answer =
              kioskAnswer(card ? std::string(kKioskCardPrefix) + *card : kKioskNoCard);
          if (!vantor::http::SendAll(fd, answer)) return false;
        }
      } else if (inFrame) {
        // The 101st byte abandons the frame, and what follows is skipped up to the next start
        // byte.
        if (text.size() >= kRequestMax)
          inFrame = false;
        else
          text += static_cast<char>(byte);
      }
    }
  }
}

}  // namespace hubsim
