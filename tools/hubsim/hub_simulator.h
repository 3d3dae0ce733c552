#pragma once
// The hub simulator: a KORDEX hub's command transport over HTTPS on a
// loopback address (wire format: zavt/hub_wire_format.h), with the hub's
// record tables, a journal of every request, and the faults the tests need.
//
// The commands themselves are registered by group and command character
// (setCommand); a command nobody registered is answered with the status
// kStatusUnknownCommand.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hub_journal.h"
#include "hub_pki.h"
#include "hub_records.h"
#include "https_listener.h"

namespace hubsim {

class HubSimulator;

// Answers one command packet (at least four bytes) with the reply packet.
using CommandHandler = std::function<std::string(const std::string& packet, HubSimulator& hub)>;
// Answers a request on a path other than the command path.
using RouteHandler = std::function<HttpReply(const HttpRequest& request, HubSimulator& hub)>;

// A reply packet: the request's first three bytes, the status byte, `data`.
std::string ReplyPacket(const std::string& request, uint8_t status, const std::string& data = {});
// Appends a big-endian 32-bit number.
void PutU32(std::string& out, uint32_t value);

struct SimulatorOptions {
  // A loopback address (127.0.0.0/8); other addresses are refused.
  std::string address = "127.0.0.1";
  // 0 takes a free port.
  int port = 0;
  // Where the certificates go; empty makes a fresh folder under /tmp.
  std::string dir;
};

class HubSimulator {
 public:
  static constexpr int kForever = -1;

  explicit HubSimulator(SimulatorOptions options = {});
  ~HubSimulator();
  HubSimulator(const HubSimulator&) = delete;
  HubSimulator& operator=(const HubSimulator&) = delete;

  // Makes a new CA and the hub's certificate, then listens. False with a
  // reason on failure.
  bool start(std::string* error = nullptr);
  void stop();

  const std::string& address() const { return options_.address; }
  int port() const { return listener_.port(); }
  // The address as a hub handle takes it: "<address>:<port>".
  std::string hubAddress() const;
  // The CA file a client must trust to reach this hub.
  const std::string& caFile() const { return pki_.caFile; }
  // The command transport's URL for a client id.
  std::string commandUrl(int clientId) const;

  HubRecords& records() { return records_; }

  void setCommand(char group, char command, CommandHandler handler);
  void setRoute(const std::string& path, RouteHandler handler);

  // Faults.
  // The next `times` requests are answered busy (HTTP 503); kForever keeps
  // answering busy until setBusy(0).
  void setBusy(int times);
  // Every request waits `ms` real milliseconds before it is answered;
  // kForever holds it until the delay is set to 0 (then it is answered) or
  // the listener goes down (then the connection is dropped unanswered).
  void setReplyDelayMs(int ms);
  // Answers every request with this HTTP status and no body (0: off).
  void setHttpStatus(int status);
  // Serves a certificate of an unrelated CA for the same names (open
  // connections are dropped, so the next exchange must shake hands again).
  bool useWrongCertificate(bool on, std::string* error = nullptr);
  // Takes the listener down (every connection is closed) or brings it back
  // on the same port.
  bool setListening(bool up, std::string* error = nullptr);
  bool listening() const { return listener_.running(); }

  Journal& journal() { return journal_; }
  int connections() const { return listener_.connections(); }
  int handshakeFailures() const { return listener_.handshakeFailures(); }

 private:
  HttpReply handle(const HttpRequest& request);
  HttpReply command(const HttpRequest& request, uint64_t sequence);
  // Waits out the configured delay; false when the request must be dropped.
  bool waitDelay();
  void releaseHeld();

  SimulatorOptions options_;
  HubPki pki_;
  HubRecords records_;
  Journal journal_;
  HttpsListener listener_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::map<std::pair<char, char>, CommandHandler> commands_;
  std::map<std::string, RouteHandler> routes_;
  int busy_ = 0;
  int delayMs_ = 0;
  int httpStatus_ = 0;
  bool down_ = true;          // no request may be held while the listener stops
  uint64_t releases_ = 0;     // counts the releases of held requests
};

}  // namespace hubsim
