#include "sync/monitor.h"

#include <optional>
#include <set>
#include <string_view>

#include "logging/setup.h"
#include "platform/platform.h"
#include "sync/git.h"

using logging::Error;
using logging::Standard;

MonitorSetting FILE_MONITOR = MonitorSetting::kAuto;
std::vector<std::pair<std::string, std::string>> MONITOR_CONFIG;

namespace {

// The file the hook writes its reason into, beside main.log (the working directory).
constexpr const char* kReportName = "monitor.report";

// Its absolute path, for the hook, which runs in ROOT. The service never changes its working
// directory, so the path is made once.
const std::string& reportPath() {
  static const std::string path =
      platform::joinPath(platform::currentDirectory().path, kReportName);
  return path;
}

// What the last cycle decided, for logging only its changes.
bool monitorInUse = false;
std::string lastNote;
bool failing = false;
std::optional<int64_t> lastFullScan;

// The hook beside the service: in the build tree next to the binary, once installed in
// treekeeper's folder of libexec.
std::string findHook() {
  const std::string self = platform::ownProgramPath();
  if (self.empty()) {
    return "";
  }
  const std::string dir = platform::joinPath(self, "..");
  for (const char* rel : {"treekeeper-fsmonitor", "../libexec/treekeeper/treekeeper-fsmonitor"}) {
    const std::string candidate = platform::joinPath(dir, rel);
    if (platform::isExecutable(candidate)) {
      return candidate;
    }
  }
  return "";
}

// The number of entries of the index at `path` (its header: "DIRC", version, count, each a
// big-endian 32-bit number); nullopt when it cannot be read.
std::optional<uint32_t> indexEntries(const std::string& path) {
  const platform::ReadResult read = platform::readFileStart(path, 12);
  const std::string& h = read.data;
  if (read.err || h.size() < 12 || h.compare(0, 4, "DIRC") != 0) {
    return std::nullopt;
  }
  const auto byte = [&](size_t i) { return uint32_t{static_cast<unsigned char>(h[i])}; };
  return (byte(8) << 24) | (byte(9) << 16) | (byte(10) << 8) | byte(11);
}

// Why the monitor cannot be used, "" when it can; `hook` gets the hook's path.
std::string unavailable(std::string& hook) {
  hook = findHook();
  if (hook.empty()) {
    return "no treekeeper-fsmonitor beside " + platform::ownProgramPath();
  }
  platform::SearchResult watchman = platform::findProgram("watchman");
  if (watchman.err) {
    return watchman.err.description();
  }
  return "";
}

std::set<std::string_view> linesOf(std::string_view text) {
  std::set<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.insert(text.substr(0, end));
    text = end == std::string_view::npos ? "" : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

MonitorSettingResult parseMonitorSetting(std::string_view text) {
  if (text == "auto") {
    return {MonitorSetting::kAuto, {}};
  }
  if (text == "watchman") {
    return {MonitorSetting::kWatchman, {}};
  }
  if (text == "off") {
    return {MonitorSetting::kOff, {}};
  }
  return {MonitorSetting::kAuto,
          Failure::of("\"" + std::string(text) + "\": not auto, watchman or off")};
}

std::vector<std::string> monitorEnvironment() {
  return {"TREEKEEPER_MONITOR_REPORT=" + reportPath()};
}

MonitorPlan planMonitor() {
  MonitorPlan plan;
  std::string hook;
  std::string note;
  bool wanted = FILE_MONITOR == MonitorSetting::kWatchman;
  if (FILE_MONITOR == MonitorSetting::kAuto) {
    const std::optional<uint32_t> entries = indexEntries(platform::joinPath(ROOT, ".git/index"));
    wanted = entries && *entries >= kMonitorFromEntries;
  }
  if (wanted) {
    note = unavailable(hook);
    plan.use = note.empty();
  }
  if (plan.use && !monitorInUse) {
    Standard.printf("File monitor: Watchman, asked by %s", {hook});
    failing = false;
  } else if (!plan.use && FILE_MONITOR == MonitorSetting::kWatchman && note != lastNote) {
    Error.printf("File monitor off: %s", {note});
  }
  monitorInUse = plan.use;
  lastNote = note;
  MONITOR_CONFIG.clear();
  if (!plan.use) {
    lastFullScan.reset();
    return plan;
  }
  // A hook that fails is not asked again in the old protocol: once a cycle is enough.
  MONITOR_CONFIG = {{"core.fsmonitor", hook}, {"core.fsmonitorHookVersion", "2"}};
  const std::optional<int64_t> now = platform::sinceBoot();
  plan.fullScan = !lastFullScan || !now || *now - *lastFullScan >= kFullScanEvery;
  if (plan.fullScan) {
    lastFullScan = now.value_or(0);
  }
  return plan;
}

void reviewMonitorReport(bool asked) {
  const std::string& path = reportPath();
  // The hook's line (the first, if several commands failed), kept short.
  const platform::ReadResult read = platform::readFileStart(path, 1024);
  const bool reported = !read.absent;
  const std::string reason = read.data.substr(0, read.data.find('\n'));
  if (reported) {
    (void)platform::removePath(path);  // a report that stays only repeats itself next time
    if (!failing) {
      Error.printf("File monitor failed, Git looked at the whole tree itself: %s",
                   {reason.empty() ? std::string("no reason given") : reason});
      failing = true;
    }
  } else if (asked && failing) {
    Standard.printf("File monitor answers again");
    failing = false;
  }
}

void reportMissedChanges(const Bytes& plain, const Bytes& watched) {
  const std::set<std::string_view> seen = linesOf(watched.view());
  std::string missed;
  for (std::string_view line : linesOf(plain.view())) {
    if (!seen.contains(line)) {
      missed += missed.empty() ? "" : "\n";
      missed += line;
    }
  }
  if (!missed.empty()) {
    Error.printf("File monitor missed changes: %s", {missed});
  }
}
