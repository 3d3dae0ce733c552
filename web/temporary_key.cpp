/*
 * Grants a request the login named in the settings when its "skey" header holds a key that is
 * valid now: the header is deciphered, parsed, then checked against one reading of the clock.
 */
#include "web/temporary_key.h"

#include "web/json_tolerant.h"
#include "web/ws_zavt_common.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace ZAVT {

int DateAsInt(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  // For 16 December 2026: 2026 * 10000 + 12 * 100 + 16 = 20261216; tm_year counts from 1900 and
  // tm_mon from 0.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

bool TemporaryKeyValid(const nlohmann::json& skey, std::time_t now) {
  if (!skey.is_object()) return false;
  auto number = [&](const char* name, long long& out) {
    auto it = skey.find(name);
    if (it == skey.end() || !it->is_number()) return false;
    out = it->get<long long>();
    return true;
  };
  long long versao = 0, d = 0, t = 0;
  if (!number("versao", versao) || !number("d", d) || !number("t", t)) return false;
  // The expiry is a wall-clock time: the key is made on another machine, so
  // only the wall clock means the same on both.
  return versao > 0 && d == DateAsInt(now) && t >= static_cast<long long>(now);
}

// False means the key was accepted and loginJson is set; true covers an absent, malformed or
// expired key and leaves loginJson untouched.
bool WS_ZAVT_Common::CheckTemporaryKey() {
  u_string skey = GetHeaderValue("skey");
  if (skey.empty()) return true;
  skey.DeCrypt();
  const nlohmann::json parsed = JsonParseOrError(std::string_view(skey));
  const std::time_t now = vantor::timeseam::wallClockSeconds();
  if (!TemporaryKeyValid(parsed, now)) return true;
  loginJson = nlohmann::json{{"login", vantor::Settings::instance().get("temporary_key_login")}};
  return false;
}

}  // namespace ZAVT
