#pragma once
// Where the platform layer finds the machine's own files: device nodes,
// /sys, /proc, the USB stick's mount point and the board's ini file.
//
// They are looked up under the setting `platform_root` ("/" on a real
// machine). Tests point it at a fixture tree, so that no test reads a real
// device, mounts anything or depends on the board it runs on.
#include <string>

namespace vantor::platform {

// `absolute` (such as "/proc/stat") under the platform root.
std::string machinePath(const std::string& absolute);

}  // namespace vantor::platform
