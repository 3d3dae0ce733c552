#pragma once
// The simulator's admin interface: plain HTTP with JSON bodies on a loopback
// port, so that end-to-end tests and benchmarks can drive a simulator that
// runs as a process of its own.
//
//   GET    /state          the record model: {"users": [...], "media": [...]}
//                          and the device tables (DeviceRecordsToJson)
//   PUT    /state          replaces the users and media with the body's
//   GET    /rules          {"rules": [...]} (hub_fault_rules.h for the form)
//   POST   /rules          adds the body's rule: {"id": N}
//   DELETE /rules          removes every rule
//   DELETE /rules/N        removes rule N
//   POST   /reset          a fresh hub: no records, no files, no rules, empty
//                          journal
//   GET    /journal        {"entries": [...], "next": N}; ?since=S gives the
//                          entries whose sequence is S or more
//   DELETE /journal        empties the journal
//   GET    /files          the file service's files and switches:
//                          {"files": [<name>, ...], "faults": {...}}
//   POST   /files          puts {"name": <text>, "body": <envelope or text>}
//   DELETE /files          removes every file
//   PUT    /files/faults   sets the file service's switches
//                          (hub_file_service.h); a switch not named is off
//   GET    /events         the event channel: {"port", "connections" (open
//                          now), "accepted", "keepalives"}
//   POST   /events         pushes one event frame to every open connection:
//                          {"pieces": [<text>, ...]} or {"access": {"type",
//                          "media_type", "number_a", "number_b", "location",
//                          "date": "YYYY-MM-DD HH:MM:SS", "pieces": 21..23}};
//                          optional "before": stray bytes sent first (text),
//                          "writes": [sizes] to split the bytes over several
//                          writes, "length": pads the last piece so the
//                          event text has at least this many bytes.
//                          Answers {"connections": N}, those that took it
//   DELETE /events/connections  drops the event connections
// Errors answer 400, 404 or 405 with {"error": "<reason>"}. Texts are UTF-8
// in JSON and Latin-1 in the records; byte strings (packets, templates) are
// lower-case hex.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "hub_simulator.h"

class CivetServer;

namespace hubsim {

nlohmann::json RecordsToJson(const HubRecords& records);
// Replaces the records with those of `json`; false with the reason (the
// records are left as they were).
bool RecordsFromJson(const nlohmann::json& json, HubRecords& records, std::string* error);
nlohmann::json JournalEntryToJson(const JournalEntry& entry);
// The device tables: {"masters", "masterFiles", "config", "storedEvents",
// "codes", "serials", "messages", "hubCommands", "kiosk"}.
nlohmann::json DeviceRecordsToJson(const HubDeviceRecords& device);

class HubAdmin {
 public:
  explicit HubAdmin(HubSimulator& hub);
  ~HubAdmin();
  HubAdmin(const HubAdmin&) = delete;
  HubAdmin& operator=(const HubAdmin&) = delete;

  // Listens on `address` (loopback only) at `port` (0: a free one). False
  // with the reason on failure.
  bool start(const std::string& address, int port, std::string* error = nullptr);
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  class Handler;
  HubSimulator& hub_;
  std::string address_;
  int port_ = 0;
  std::unique_ptr<Handler> handler_;
  std::unique_ptr<CivetServer> server_;
};

}  // namespace hubsim
