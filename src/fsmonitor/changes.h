#pragma once

// What changed in the work tree since Git's last token, as Watchman tells it.

#include <string>
#include <vector>

#include "failure.h"
#include "fsmonitor/watchman.h"

namespace fsmonitor {

// Whether `token` is a clock of Watchman's ("c:" and numbers between colons). Git's first call
// gives a timestamp instead, and another monitor's tokens look different again.
bool isWatchmanClock(const std::string& token);

// The clock to hand Git for its next call, and the paths that may have changed since `token`,
// relative to `root` (the top of the work tree). When no exact list can be had, because the
// token is no clock of this Watchman, the daemon started afresh since, or it did not watch the
// root yet (it does from now on), `everything` is set instead and `paths` is empty.
struct Changes {
  std::string clock;
  std::vector<std::string> paths;
  bool everything = false;
  Failure err;
};
Changes changesSince(const Watchman& watchman, const std::string& root, const std::string& token);

}  // namespace fsmonitor
