#pragma once
// The files the simulated hub keeps for its file service (hub_file_service.h):
// history envelopes that master hubs uploaded, by name, and the service's
// fault switches. Safe to use from any thread.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hubsim {

// Faults of the file service, each on until switched off.
struct FileServiceFaults {
  bool listWithoutCount = false;       // the list reply lacks "count"
  bool downloadWithoutDtsend = false;  // a downloaded envelope lacks "dtsend"
  bool refuseDelete = false;           // a delete is answered 500 and the file kept
};

class HubFiles {
 public:
  // Stores `body` under `name`, replacing a file of that name. Any text is a
  // name here: the simulator plays hubs that list hostile names too.
  void put(const std::string& name, const std::string& body);
  std::optional<std::string> get(const std::string& name) const;
  // False when there was no such file.
  bool remove(const std::string& name);
  // The names, in name order.
  std::vector<std::string> names() const;
  // No files and no faults.
  void clear();

  FileServiceFaults faults() const;
  void setFaults(const FileServiceFaults& faults);

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, std::string> files_;
  FileServiceFaults faults_;
};

}  // namespace hubsim
