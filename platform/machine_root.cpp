/*
 * Joins a path to the configured root; trailing slashes are trimmed first, so root "/" leaves
 * "/proc/stat" as it is.
 */
#include "platform/machine_root.h"

#include "zavt/settings.h"

namespace vantor::platform {

std::string machinePath(const std::string& absolute) {
  std::string root = Settings::instance().get("platform_root", defaults::kPlatformRoot);
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (absolute.empty() || absolute.front() != '/') return root + "/" + absolute;
  return root + absolute;
}

}  // namespace vantor::platform
