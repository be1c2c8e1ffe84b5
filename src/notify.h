#pragma once

#include <cstdint>
#include <string_view>

// What the service tells a service manager that asked for it (systemd's NOTIFY_SOCKET):
// readiness, a status line, and, when the manager keeps a watchdog on it, that it is alive.
// Nothing of it reaches the console or main.log; a message that cannot be sent is dropped.

// Reads the watchdog that the manager set for this process (WATCHDOG_USEC, and WATCHDOG_PID when
// it names this process). Called once at start-up.
void setUpWatchdog();

// How often the service tells the watchdog that it is alive when nothing else happens: half the
// watchdog's time, so that one late message is not yet the end; 0 without a watchdog.
int64_t aliveInterval();

void notifyReady();

// Sends the status line `text` (made valid UTF-8), together with the sign of life. It is sent
// from the loop only, between commands: a Git command that hangs sends nothing, so the
// watchdog ends it.
void notifyStatus(std::string_view text);

// Sleeps for `nanoseconds` on the monotonic clock, with a sign of life at least every
// aliveInterval().
void sleepAlive(int64_t nanoseconds);
