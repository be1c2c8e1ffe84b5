#include "fsmonitor/report.h"

#include "platform/platform.h"

namespace fsmonitor {

void reportFailure(const std::string& reason) {
  std::optional<std::string> path = platform::lookupEnv("TREEKEEPER_MONITOR_REPORT");
  if (!path || path->empty() || (*path)[0] != '/') {
    return;
  }
  std::string line = "watchman: ";
  for (char c : reason) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
  line += '\n';
  // A failed report cannot be told anywhere: Git falls back to its own scan all the same.
  (void)platform::appendToFile(*path, line);
}

}  // namespace fsmonitor
