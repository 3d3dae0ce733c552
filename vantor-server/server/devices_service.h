#pragma once
// The local devices service, asked for a client's hub address when the
// client's server mode is "nuvem2":
//   GET http://127.0.0.1:<devices_service_port>/cwsdevs/DevicesConInfo.ZAVT
//   header clienteid: <client id>
// The reply's "cliente"."kordex_ip" is the hub address.
#include <string>

inline constexpr const char* kDevicesServicePath = "/cwsdevs/DevicesConInfo.ZAVT";

// True with `hubAddress` set when the service answered with a non-empty,
// well-formed hub address; false (and `hubAddress` untouched) when the
// request failed or the reply holds no usable address.
bool DevicesService_HubAddress(int clientId, std::string* hubAddress);
