#include "vantor-server/server/devices_service.h"

#include "zavt/http_client.h"
#include "zavt/hub_wire_format.h"
#include "zavt/log.h"
#include "zavt/settings.h"

bool DevicesService_HubAddress(int clientId, std::string* hubAddress) {
  using vantor::defaults::kDevicesServicePort;
  const long port = vantor::Settings::instance()
                        .getInt("devices_service_port", kDevicesServicePort)
                        .value_or(kDevicesServicePort);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + std::string(kDevicesServicePath);

  ZAVT::HttpClient http;
  http.UseMbedTls();
  // A local service: it answers at once or not at all.
  http.SetConnectTimeoutMs(5000);
  http.SetTimeoutMs(10000);
  http.PutHeader("clienteid", clientId);
  nlohmann::json reply;
  if (!http.DoGet(url, reply)) {
    LOGW("clienteid: %d devices service gave no reply: keeping the configured hub address",
         clientId);
    return false;
  }
  if (!reply.is_object() || !reply.contains("cliente") || !reply["cliente"].is_object()) {
    LOGW("clienteid: %d devices service reply without \"cliente\": keeping the configured hub address",
         clientId);
    return false;
  }
  const nlohmann::json& cliente = reply["cliente"];

  // The hub's GID names an entry of the VPN list; nothing of it is used yet.
  const nlohmann::json gid = cliente.value("kordex_GID", nlohmann::json());
  if (gid.is_number() && gid.get<double>() > 0 && cliente.contains("vpns") &&
      cliente["vpns"].is_array()) {
    for (const auto& vpn : cliente["vpns"]) {
      if (vpn.is_object() && vpn.contains("devid") && vpn["devid"] == gid) break;
    }
  }

  const nlohmann::json ip = cliente.value("kordex_ip", nlohmann::json());
  // An empty or malformed address would leave the hub handle with nothing it
  // can reach; the configured address is the better guess.
  if (!ip.is_string() || ip.get<std::string>().empty() ||
      !ZAVT::hubwire::ParseHubAddress(ip.get<std::string>()).valid) {
    LOGW("clienteid: %d devices service reply without a valid \"kordex_ip\": keeping the "
         "configured hub address",
         clientId);
    return false;
  }
  *hubAddress = ip.get<std::string>();
  return true;
}
