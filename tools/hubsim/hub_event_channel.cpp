/*
 * Builds event texts and frames, and exchanges bytes with the connected TCP clients.
 * AccessEventPieces() turns an event into texts, EventFrame() joins them, and push() sends the
 * resulting bytes, or any others, to the open connections. Each connection runs serve(), which
 * registers its descriptor, counts incoming keep-alives and takes the descriptor out when reading
 * ends. push() and serve() share the descriptor set under one mutex.
 */
#include "hub_event_channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "zavt/hub_wire_format.h"

namespace hubsim {
namespace {

using namespace ZAVT::hubwire;

// Between two writes of one push, so that each reaches the reader as a
// read of its own (real time: the peer's reads are not on our clock).
constexpr auto kWriteGap = std::chrono::milliseconds(30);

}  // namespace

std::string EventFrame(const std::vector<std::string>& pieces) {
  std::string out(1, static_cast<char>(kEventStart));
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) out += static_cast<char>(kEventSeparator);
    out += pieces[i];
  }
  out += static_cast<char>(kEventEnd);
  return out;
}

// Pieces 0, 6 and 7 have no source in the event and stay "0".
std::vector<std::string> AccessEventPieces(const AccessEvent& e) {
  std::vector<std::string> p(23, "0");
  p[1] = std::to_string(e.eventNumber);
  p[2] = std::to_string(e.type);
  p[3] = std::to_string(e.mediaType);
  p[4] = std::to_string(e.numberA);
  p[5] = std::to_string(e.numberB);
  p[8] = std::to_string(e.module[0]);
  p[9] = std::to_string(e.module[1]);
  p[10] = std::to_string(e.module[2]);
  p[11] = std::to_string(e.day);
  p[12] = std::to_string(e.month);
  p[13] = std::to_string(e.year);
  p[14] = std::to_string(e.hour);
  p[15] = std::to_string(e.minute);
  p[16] = std::to_string(e.second);
  p[17] = e.location;
  p[18] = std::to_string(e.module[3]);
  p[19] = std::to_string(e.id1);
  p[20] = std::to_string(e.id2);
  p[21] = e.extra;
  p[22] = e.values;
  // Clamped to 21 to 23, so 5 gives 21 pieces and 40 gives 23. With 21, both extra and values are
  // cut off.
  const int count = e.pieces < 21 ? 21 : e.pieces > 23 ? 23 : e.pieces;
  p.resize(static_cast<size_t>(count));
  return p;
}

EventChannelListener::EventChannelListener(KeepAliveListener listener)
    : TcpServerCore([this](int fd, int number) { return serve(fd, number); }),
      listener_(std::move(listener)) {}

EventChannelListener::~EventChannelListener() { stop(); }

int EventChannelListener::openConnections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(openFds_.size());
}

// The split is worked out before the lock is taken. Ten bytes with writes {4, 0, 3} give parts of
// 4, 3 and 3 bytes: the zero is skipped and the rest forms the last part.
int EventChannelListener::push(const std::string& bytes, const std::vector<size_t>& writes) {
  std::vector<std::pair<size_t, size_t>> parts;  // offset, size
  size_t offset = 0;
  for (size_t size : writes) {
    if (offset >= bytes.size()) break;
    const size_t n = std::min(size, bytes.size() - offset);
    if (n == 0) continue;
    parts.emplace_back(offset, n);
    offset += n;
  }
  if (offset < bytes.size()) parts.emplace_back(offset, bytes.size() - offset);

  std::lock_guard lock(mutex_);
  // A connection that fails a write leaves only this copy, so it gets no later parts; serve()
  // removes it from openFds_. The lock spans the gaps too, so new connections wait to register
  // until the push ends.
  std::set<int> ok = openFds_;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) std::this_thread::sleep_for(kWriteGap);
    for (auto it = ok.begin(); it != ok.end();) {
      if (vantor::http::SendAll(*it, bytes.data() + parts[i].first, parts[i].second))
        ++it;
      else
        it = ok.erase(it);
    }
  }
  return static_cast<int>(ok.size());
}

bool EventChannelListener::serve(int fd, int number) {
  {
    std::lock_guard lock(mutex_);
    openFds_.insert(fd);
  }
  // The keep-alive is found across reads: `matched` counts its bytes seen.
  size_t matched = 0;
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const uint8_t byte = static_cast<uint8_t>(chunk[i]);
      if (byte == kEventKeepAlive[matched]) {
        if (++matched == sizeof kEventKeepAlive) {
          matched = 0;
          keepAlives_.fetch_add(1);
          // Called without mutex_ held, so the listener can itself call push() or
          // openConnections().
          if (listener_) listener_(number);
        }
      } else {
        // The byte that broke the match may be the first of a new keep-alive, so it is tested
        // again as a start.
        matched = byte == kEventKeepAlive[0] ? 1 : 0;
      }
    }
  }
  std::lock_guard lock(mutex_);
  openFds_.erase(fd);
  return false;
}

}  // namespace hubsim
