#pragma once
// The simulated hub's event channel (wire format: zavt/hub_wire_format.h):
// plain TCP on one IPv4 address; every client that connects receives the
// event frames the test pushes, and the keep-alives it sends are counted and
// reported. A test can push a frame whole, split over several writes, after
// stray bytes, or longer than any receiver keeps, and can drop the
// connections.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/http/tcp_server_core.h"

namespace hubsim {

// The frame of an event text: 0x01, the pieces joined by 0x02, 0x03.
// Pieces are bytes as the hub sends them (Latin-1).
std::string EventFrame(const std::vector<std::string>& pieces);

// The fields of an access event the tests and the admin interface fill; the
// rest of its 23 pieces are zeros.
struct AccessEvent {
  int type = 11;            // piece 2
  int eventNumber = 1;      // piece 1
  int mediaType = 1;        // piece 3
  uint32_t numberA = 0;     // piece 4 (the medium's high number)
  uint32_t numberB = 0;     // piece 5 (its low number)
  int module[4] = {0, 0, 0, 0};  // pieces 8, 9, 10 and 18
  int day = 1, month = 1, year = 2026, hour = 0, minute = 0, second = 0;  // pieces 11 to 16
  std::string location;     // piece 17, Latin-1
  uint32_t id1 = 0, id2 = 0;  // pieces 19 and 20
  std::string extra;        // piece 21
  std::string values;       // piece 22: numbers separated by ';'
  int pieces = 23;          // 21 to 23: how many pieces the text has
};
std::vector<std::string> AccessEventPieces(const AccessEvent& event);

// Started, stopped and its connections dropped as the TCP core it is
// (tools/http/tcp_server_core.h); connections() counts those accepted since
// the start.
class EventChannelListener : public vantor::http::TcpServerCore {
 public:
  // Called on the connection's thread for every keep-alive read (its
  // connection number).
  using KeepAliveListener = std::function<void(int connection)>;

  explicit EventChannelListener(KeepAliveListener listener = {});
  // Stops the core first, so its threads end before the members they use go.
  ~EventChannelListener();

  // The connections open now.
  int openConnections() const;
  uint64_t keepAlives() const { return keepAlives_.load(); }

  // Writes `bytes` to every open connection: in writes of the sizes in
  // `writes` (what they leave goes in one more write), each a separate
  // segment on the wire. The count of connections that took all of it.
  int push(const std::string& bytes, const std::vector<size_t>& writes = {});

 private:
  bool serve(int fd, int number);

  KeepAliveListener listener_;
  std::atomic<uint64_t> keepAlives_{0};
  // Guards openFds_; held by push for all its writes, and by serve while it
  // takes its descriptor out, so no push writes into a closed number.
  mutable std::mutex mutex_;
  std::set<int> openFds_;
};

}  // namespace hubsim
