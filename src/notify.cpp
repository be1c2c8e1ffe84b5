#include "notify.h"

#include <algorithm>
#include <string>

#include "config.h"
#include "platform/platform.h"
#include "status.h"

namespace {

int64_t watchdogNanoseconds = 0;

// A positive decimal number, or 0.
int64_t parsePositive(const std::string& text) {
  if (text.empty() || text.size() > 18) {
    return 0;
  }
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return 0;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

void sendAlive() {
  if (watchdogNanoseconds > 0) {
    (void)platform::notifyServiceManager("WATCHDOG=1");
  }
}

}  // namespace

void setUpWatchdog() {
  const std::string pid = getEnv("WATCHDOG_PID", "");
  if (!pid.empty() && parsePositive(pid) != platform::processId()) {
    return;  // a watchdog meant for another process (the one that started this one)
  }
  const int64_t microseconds = parsePositive(getEnv("WATCHDOG_USEC", ""));
  watchdogNanoseconds = microseconds > INT64_MAX / 1000 ? INT64_MAX : microseconds * 1000;
}

int64_t aliveInterval() {
  return watchdogNanoseconds / 2;
}

void notifyReady() {
  (void)platform::notifyServiceManager(watchdogNanoseconds > 0 ? "READY=1\nWATCHDOG=1" : "READY=1");
}

void notifyStatus(std::string_view text) {
  std::string message = "STATUS=" + validUtf8(text);
  if (watchdogNanoseconds > 0) {
    message += "\nWATCHDOG=1";
  }
  (void)platform::notifyServiceManager(message);
}

void sleepAlive(int64_t nanoseconds) {
  const int64_t slice = aliveInterval();
  if (slice <= 0) {
    platform::sleepFor(nanoseconds);
    return;
  }
  // The slices are slept one after another; the few microseconds between them are not made up.
  while (nanoseconds > 0) {
    const int64_t now = std::min(nanoseconds, slice);
    platform::sleepFor(now);
    nanoseconds -= now;
    sendAlive();
  }
}
