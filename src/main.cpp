#include <string>

#include "config.h"
#include "interval.h"
#include "logging/setup.h"
#include "platform/platform.h"
#include "sync/cycle.h"
#include "sync/git.h"
#include "timestamp.h"

using logging::Error;
using logging::Standard;

int main() {
  logging::setUp();

  Standard.setFlags(logging::kMicroseconds);
  ROOT = normaliseRoot(getEnv("ROOT", "/tmp"));
  IntervalResult interval = parseInterval(getEnv("SCAN_INTERVAL", "1m"));
  if (interval.err) {
    Error.printf("error parsing SCAN_INTERVAL: %v", {interval.err});
    // A refused setting is a failed start, so a supervisor can see it.
    return 1;
  }
  Standard.printf("Input args parsed as:");
  Standard.printf("ROOT: %s", {ROOT});
  Standard.printf("SCAN_INTERVAL: %.0fs", {intervalSeconds(interval.nanoseconds)});

  for (;;) {
    Standard.printf("Running at %s", {formatRfc3339(platform::localNow())});
    doRun();
    platform::sleepFor(interval.nanoseconds);
  }
}
