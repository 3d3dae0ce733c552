#pragma once
// The card-dispenser kiosk beside the simulated hub, on a TCP port of its own
// (zavt/hub_wire_format.h: kKioskPort in the program). It reads request
// frames (0x02, the text, 0x03): "EMITIR" issues the next card of the
// device tables' kiosk and answers 0x02 "CARD: <number>" 0x03, or
// "ERROR: NO CARD" when none is left; "EJETAR" is counted and not answered.
#include <atomic>
#include <string>

#include "hub_device_records.h"
#include "tools/http/tcp_server_core.h"

namespace hubsim {

inline constexpr const char* kKioskIssue = "EMITIR";
inline constexpr const char* kKioskEject = "EJETAR";
inline constexpr const char* kKioskCardPrefix = "CARD: ";
inline constexpr const char* kKioskNoCard = "ERROR: NO CARD";

class KioskListener {
 public:
  explicit KioskListener(HubDeviceRecords& records);
  ~KioskListener();
  KioskListener(const KioskListener&) = delete;
  KioskListener& operator=(const KioskListener&) = delete;

  // Port 0 takes a free one; a later start after stop() with 0 reuses it.
  bool start(const std::string& address, int port, std::string* error) {
    return core_.start(address, port, error);
  }
  void stop() { core_.stop(); }
  int port() const { return core_.port(); }
  // While on, the kiosk reads requests and answers nothing.
  void setSilent(bool on) { silent_.store(on); }

 private:
  bool serve(int fd);

  HubDeviceRecords& records_;
  std::atomic<bool> silent_{false};
  // Last, so its threads stop before the members they use go.
  vantor::http::TcpServerCore core_{[this](int fd, int) { return serve(fd); }};
};

}  // namespace hubsim
