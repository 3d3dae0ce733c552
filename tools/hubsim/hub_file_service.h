#pragma once
// The simulated hub's file service: the history files that master hubs
// upload, served on the simulator's HTTPS listener at the path and in the
// form zavt/hub_wire_format.h writes down (list, download, delete), over the
// simulator's files (hub_files.h).
//
// A request without a numeric "clienteid" header is answered 400; a name the
// hub does not keep, 404; a method other than GET and DELETE, 405. The
// switches of HubFiles::faults() spoil the replies: a list without "count",
// a download without "dtsend", a delete refused with 500 (the file kept).
// The fault rules without match fields (delay, drop, http, blackhole) reach
// this route as they reach every route.
//
// The admin interface (hub_admin.h) puts and lists the files and sets the
// switches through the functions below.
#include <string>

#include <nlohmann/json.hpp>

#include "hub_simulator.h"

namespace hubsim {

// Serves the file service on `hub` from now on.
void InstallFileService(HubSimulator& hub);
// The service's answer to one request, for a route that serves some
// requests its own way and the others as the service does.
vantor::http::Reply ServeFileService(const vantor::http::Request& request, HubFiles& files);

// {"files": [<name>, ...], "faults": {<switch>: bool, ...}}
nlohmann::json FilesToJson(const HubFiles& files);
// Puts one file from {"name": <text>, "body": <value>}: a text body is
// stored as it stands, any other JSON value as its compact text. False with
// the reason when the request is not of that form.
bool PutFileFromJson(const nlohmann::json& request, HubFiles& files, std::string* error);
// {"listWithoutCount", "downloadWithoutDtsend", "refuseDelete"}: booleans;
// a switch the object does not name is off. False with the reason.
bool FaultsFromJson(const nlohmann::json& json, FileServiceFaults* faults, std::string* error);
nlohmann::json FaultsToJson(const FileServiceFaults& faults);

}  // namespace hubsim
