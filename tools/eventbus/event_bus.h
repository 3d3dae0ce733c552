#pragma once
// A fake of the suite's event bus, for tests and the demo: it listens on a
// loopback address, answers the greeting (or plays one of its faults),
// journals the identity and every message of its clients, and can send them
// packets. The wire form is the one of zavt/zavproto.h.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bus_journal.h"
#include "tools/http/tcp_server_core.h"

namespace eventbus {

// How the bus answers a client's greeting.
enum class Greeting {
  normal,                 // "WHO ARE YOU?\n", the identity, "WELCOME\n"
  whoWithoutNewline,      // "WHO ARE YOU?", then "WELCOME\n" (after an identity, or
                          // after kNoIdentityGraceMs without one)
  welcomeWithoutNewline,  // "WHO ARE YOU?\n", the identity, "WELCOME"
  silent,                 // no reply at all
};

// How long the bus waits for an identity it did not ask for properly before
// it welcomes the client: long enough that its two replies reach the client
// as two reads.
constexpr int kNoIdentityGraceMs = 1000;

struct BusMode {
  Greeting greeting = Greeting::normal;
  // The bus closes a connection once it has received this many bytes on it
  // (greeting included); 0 never.
  int64_t closeAfterBytes = 0;
};

// {"greeting": "normal" | "who-without-newline" | "welcome-without-newline"
//  | "silent", "closeAfterBytes": N}
nlohmann::json ModeToJson(const BusMode& mode);
// Reads the keys present over `mode`; false with the reason (mode unchanged).
bool ModeFromJson(const nlohmann::json& json, BusMode* mode, std::string* error);

class EventBus {
 public:
  EventBus() = default;
  ~EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Listens on `address` (a loopback IPv4 address) at `port`; 0 takes a free
  // one. False with the reason.
  bool start(const std::string& address, int port, std::string* error = nullptr);
  void stop();
  int port() const { return core_.port(); }
  const std::string& address() const { return address_; }

  // The mode applies to connections accepted after it is set.
  void setMode(const BusMode& mode);
  BusMode mode() const;
  BusJournal& journal() { return journal_; }
  // A fresh bus: every connection dropped, the normal mode, reading, an empty
  // journal.
  void reset();
  // Ends every open connection.
  void dropConnections() { core_.dropConnections(); }

  // Sends one packet with `data` (sendPacket) or `bytes` as they are
  // (sendRaw) to every connection past its greeting; the count reached.
  int sendPacket(const std::string& data);
  int sendRaw(const std::string& bytes);
  // Connections past their greeting now open.
  int readyConnections() const;
  // While false the bus reads nothing more from connections past their
  // greeting (it still sees them end), so a client's sends wait for it once
  // the socket buffers are full; true reads on.
  void setReading(bool reading);
  bool reading() const { return reading_.load(); }

 private:
  friend class BusConnection;
  bool serve(int fd, int number);
  void setReady(int number, int fd);
  void forget(int number);
  int sendToReady(const std::string& bytes, const std::string& journalText);

  std::string address_;
  BusJournal journal_;
  mutable std::mutex mutex_;
  // Guarded by mutex_: the mode, and the sockets of connections past their
  // greeting by connection number. Sends hold mutex_, and a connection
  // leaves the map under it before its socket is closed, so a send never
  // writes into a closed socket.
  BusMode mode_;
  std::map<int, int> ready_;
  std::atomic<bool> reading_{true};
  vantor::http::TcpServerCore core_{[this](int fd, int number) { return serve(fd, number); }};
};

}  // namespace eventbus
