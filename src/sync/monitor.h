#pragma once

// The file system monitor. In a large tree every quiet status costs Git a look at every file;
// with a monitor Git asks Watchman which paths changed since its last question instead,
// through its core.fsmonitor hook protocol and the hook that ships beside the service
// (treekeeper-fsmonitor). Every cycle decides afresh whether its commands use it, and a scan
// of the whole tree without it runs in the first cycle and at least once an hour, so that a
// change the monitor missed waits at most that long.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.h"
#include "failure.h"

// FILE_MONITOR in the settings: "auto" (the default: Watchman when it is installed and the
// tree is large), "watchman" (whenever it is installed) or "off".
enum class MonitorSetting { kAuto, kWatchman, kOff };
struct MonitorSettingResult {
  MonitorSetting setting = MonitorSetting::kAuto;
  Failure err;
};
MonitorSettingResult parseMonitorSetting(std::string_view text);

// Set once at start-up.
extern MonitorSetting FILE_MONITOR;

// From this many entries in the index on, "auto" uses the monitor. Below it Git's own look at
// every file costs less than a quarter of a second of CPU a cycle, which is not worth a
// Watchman daemon of the instance's own (10 to 20 MB); below a few thousand files the hook's
// round trip costs more than it saves (see the README's measurements).
inline constexpr uint32_t kMonitorFromEntries = 50000;
// The longest time between two scans of the whole tree without the monitor.
inline constexpr int64_t kFullScanEvery = int64_t{3600} * 1000000000;

// The configuration entries (key, value) that the Git commands of the current cycle get for
// the monitor; none when the cycle does without it.
extern std::vector<std::pair<std::string, std::string>> MONITOR_CONFIG;
// NAME=value entries for Git's environment to go with MONITOR_CONFIG: the file where the hook
// writes why it failed.
std::vector<std::string> monitorEnvironment();

// What the cycle does with the monitor: whether its commands use it, and whether it scans the
// whole tree without it as well. Sets MONITOR_CONFIG and logs a change of state.
struct MonitorPlan {
  bool use = false;
  bool fullScan = false;
};
MonitorPlan planMonitor();

// After a command that ran with the monitor: logs once that it failed (the hook's reason;
// Git then looked at the whole tree itself), and, after a status (`asked`), once that it
// answers again.
void reviewMonitorReport(bool asked);

// After a cycle's scan of the whole tree: logs the lines of `plain` (status without the
// monitor) that `watched` (with it) lacks, which the monitor missed.
void reportMissedChanges(const Bytes& plain, const Bytes& watched);
