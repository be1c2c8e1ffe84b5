#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "config.h"
#include "interval.h"
#include "logging/setup.h"
#include "notify.h"
#include "platform/platform.h"
#include "status.h"
#include "sync/cycle.h"
#include "sync/git.h"
#include "sync/monitor.h"
#include "timestamp.h"

using logging::Error;
using logging::Standard;

int main(int argc, char** argv) {
  // Arguments are answered before the log set-up: main.log is never touched for them.
  if (argc > 1) {
    platform::prepareProcess();
    ArgumentsAnswer answer = answerArguments(platform::commandArguments(argc, argv));
    const std::string_view out[] = {answer.out};
    const std::string_view err[] = {answer.err};
    if (!answer.out.empty()) {
      (void)platform::writeAll(platform::consoleHandle(1), out, "/dev/stdout");
    }
    if (!answer.err.empty()) {
      (void)platform::writeAll(platform::consoleHandle(2), err, "/dev/stderr");
    }
    return answer.status;
  }
  logging::setUp();

  Standard.setFlags(logging::kMicroseconds);
  ROOT = normaliseRoot(getEnv("ROOT", "/tmp"));
  IntervalResult interval = parseInterval(getEnv("SCAN_INTERVAL", "1m"));
  if (interval.err) {
    Error.printf("error parsing SCAN_INTERVAL: %v", {interval.err});
    // A refused setting is a failed start, so a supervisor can see it.
    return 1;
  }
  MonitorSettingResult monitor = parseMonitorSetting(getEnv("FILE_MONITOR", "auto"));
  if (monitor.err) {
    Error.printf("error parsing FILE_MONITOR: %v", {monitor.err});
    return 1;
  }
  FILE_MONITOR = monitor.setting;
  Standard.printf("Input args parsed as:");
  Standard.printf("ROOT: %s", {ROOT});
  Standard.printf("SCAN_INTERVAL: %.0fs", {intervalSeconds(interval.nanoseconds)});
  // Under a service manager that asked for it, the start is complete once the settings stand,
  // each Git command's start and each cycle's outcome become the status it shows, and a
  // watchdog it set hears from the loop while the loop goes round. A notification that cannot
  // be sent is dropped: the log says all of it anyway.
  setUpWatchdog();
  notifyReady();

  int64_t failedInRow = 0;
  for (;;) {
    Standard.printf("Running at %s", {formatRfc3339(platform::localNow())});
    CycleOutcome outcome = doRun();
    failedInRow = outcome.kind == CycleOutcome::kFailed ? failedInRow + 1 : 0;
    notifyStatus(statusText(outcome, platform::localNow(), failedInRow));
    sleepAlive(interval.nanoseconds);
  }
}
