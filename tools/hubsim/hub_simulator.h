#pragma once
// The hub simulator: a KORDEX hub's command transport over HTTPS, its raw
// TCP command link and its event channel on a loopback address (wire format:
// zavt/hub_wire_format.h), with the hub's record tables, a journal of every
// request (and of every keep-alive of the event channel), and fault rules
// (hub_fault_rules.h).
//
// The commands themselves are registered by group and command character
// (setCommand) and serve both transports; a command nobody registered is
// answered with the status kStatusUnknownCommand. The fault rules apply to
// every command, whoever registered it.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hub_command_link.h"
#include "hub_device_records.h"
#include "hub_event_channel.h"
#include "hub_fault_rules.h"
#include "hub_files.h"
#include "hub_journal.h"
#include "hub_kiosk.h"
#include "hub_records.h"
#include "tools/http/http_server.h"
#include "tools/pki/test_pki.h"

namespace hubsim {

class HubSimulator;

// Answers one command packet (at least two bytes: the group and the command)
// with the reply packet.
using CommandHandler = std::function<std::string(const std::string& packet, HubSimulator& hub)>;
// Answers a request on a path other than the command path.
using RouteHandler =
    std::function<vantor::http::Reply(const vantor::http::Request& request, HubSimulator& hub)>;

// A reply packet: the request's first three bytes, the status byte, `data`.
std::string ReplyPacket(const std::string& request, uint8_t status, const std::string& data = {});
// Appends a big-endian 32-bit number.
void PutU32(std::string& out, uint32_t value);

// Journal entries of the command link carry this method, no path, and the
// status 200 when a reply frame was written.
inline constexpr const char* kLinkMethod = "LINK";
// Journal entries of the event channel's keep-alives carry this method and
// the note kKeepAliveNote.
inline constexpr const char* kEventMethod = "EVENT";
inline constexpr const char* kKeepAliveNote = "keep-alive";

struct SimulatorOptions {
  // A loopback address (127.0.0.0/8); other addresses are refused.
  std::string address = "127.0.0.1";
  // 0 takes a free port.
  int port = 0;
  // Port of the raw TCP command link: 0 takes a free port, -1 serves none.
  int linkPort = 0;
  // Port of the event channel: 0 takes a free port, -1 serves none.
  int eventPort = 0;
  // Port of the card-dispenser kiosk: 0 takes a free port, -1 serves none.
  int kioskPort = 0;
  // Where the certificates go; empty makes a fresh folder under /tmp.
  std::string dir;
};

class HubSimulator {
 public:
  static constexpr int kForever = kForeverTimes;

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
  // The command link's port (0 when it is not served).
  int linkPort() const { return link_.port(); }
  // The event channel's port (0 when it is not served) and the channel,
  // for pushing events and counting keep-alives.
  int eventPort() const { return events_.port(); }
  EventChannelListener& events() { return events_; }
  // The address as a hub handle takes it: "<address>:<port>".
  std::string hubAddress() const;
  // The CA file a client must trust to reach this hub.
  const std::string& caFile() const { return pki_.caFile; }
  // The command transport's URL for a client id.
  std::string commandUrl(int clientId) const;

  HubRecords& records() { return records_; }
  // The tables beyond users and media (hub_device_records.h).
  HubDeviceRecords& device() { return device_; }
  // The kiosk's port (0 when it is not served) and the kiosk.
  int kioskPort() const { return kiosk_.port(); }
  KioskListener& kiosk() { return kiosk_; }
  // The files of the file service (served once InstallFileService has run).
  HubFiles& files() { return files_; }

  void setCommand(char group, char command, CommandHandler handler);
  void setRoute(const std::string& path, RouteHandler handler);

  // Fault rules. A tls rule drops the open HTTPS connections so that the
  // next exchange shakes hands; a down rule takes the listeners down until
  // it is removed.
  uint64_t addRule(FaultRule rule, std::string* error = nullptr);
  bool removeRule(uint64_t id);
  void clearRules();
  std::vector<FaultRule> rules() const { return rules_.list(); }

  // Back to a fresh hub: no records (device tables neither), no files, no
  // rules, an empty journal,
  // the listeners up. False with a reason when a listener cannot come back.
  bool reset(std::string* error = nullptr);

  // The earlier fault setters, each one rule of its own kept in place.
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
  // Takes the listeners down (every connection is closed, the event
  // channel's too) or brings them
  // back on the same ports.
  bool setListening(bool up, std::string* error = nullptr);
  bool listening() const { return listener_.running(); }

  Journal& journal() { return journal_; }
  int connections() const { return listener_.connections(); }
  int linkConnections() const { return link_.connections(); }
  int handshakeFailures() const { return listener_.handshakeFailures(); }

 private:
  vantor::http::Reply handle(const vantor::http::Request& request);
  LinkReply handleLink(const LinkRequest& request);
  // The registered command's reply to a packet of at least four bytes.
  std::string runCommand(const std::string& packet, std::string* note);
  // Brings the listeners up or takes them down as the down rules say.
  bool reconcile(std::string* error);
  void takeDown();
  bool bringUp(std::string* error);
  bool isDown() const;

  SimulatorOptions options_;
  vantor::pki::ChainFiles pki_;
  HubRecords records_;
  HubDeviceRecords device_;
  HubFiles files_;
  Journal journal_;
  FaultRules rules_;
  vantor::http::HttpServer listener_;
  CommandLinkListener link_;
  EventChannelListener events_;
  KioskListener kiosk_{device_};

  // Guards start, stop and reconcile, and the two flags below.
  std::mutex lifeMutex_;
  bool started_ = false;
  bool downByRule_ = false;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::pair<char, char>, CommandHandler> commands_;
  std::map<std::string, RouteHandler> routes_;
  bool down_ = true;  // the listeners are going or gone: no request is held
};

}  // namespace hubsim
