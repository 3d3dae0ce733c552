#pragma once
// The time sources of the clock check: network time (setting `ntp_server`),
// else the cloud time service
//   GET https://<time_service_host>/cws/system/GetDateTime.ZAVT -> {"dt": "..."}
// verified against the system's CA store (or the setting
// `time_service_ca_file`).
#include <cstdint>
#include <string>
#include <vector>

#include "zavt/date_time.h"

inline constexpr const char* kTimeServicePath = "/cws/system/GetDateTime.ZAVT";

// Differences the check accepts, in seconds.
inline constexpr int32_t kClockTolerance = 15;
inline constexpr int32_t kClockToleranceAfterSet = 5;

// 0 with `dt` holding a valid received time; 1 when neither source gave one.
int32_t GetDateTimeFromServer(ZAVT::sDateTime& dt);

// The argument vector that sets the system clock to `dt`:
// {"date", "-s", "YYYY-MM-DD hh:mm:ss"}.
std::vector<std::string> ClockSetCommand(const ZAVT::sDateTime& dt);
