#pragma once
// The temporary web key ("skey" header): an enciphered JSON object
// {"versao", "d", "t"} that the suite hands out for short unattended access.
// It is valid on the day "d" (YYYYMMDD, local time) while the wall clock has
// not passed "t" (seconds since 1970); it grants the login of the setting
// temporary_key_login.
#include <ctime>
#include <nlohmann/json.hpp>

namespace ZAVT {

// The local date of `t` as YYYYMMDD.
int DateAsInt(std::time_t t);

// Whether the deciphered key `skey` is valid at `now`.
bool TemporaryKeyValid(const nlohmann::json& skey, std::time_t now);

}  // namespace ZAVT
