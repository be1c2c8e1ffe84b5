#include "sync/cycle.h"

#include <algorithm>
#include <string_view>

#include "logging/setup.h"
#include "platform/platform.h"
#include "sync/git.h"
#include "sync/identity.h"
#include "sync/locks.h"
#include "sync/monitor.h"

using logging::Error;
using logging::Standard;

namespace {

// Logs the error line of a failed step and describes it for the cycle's outcome by the line's
// first line, made from the beginning of Git's output only: the output may be hundreds of
// megabytes on one line, which the log line refers to without a copy.
CycleOutcome failed(std::string_view format, const Failure& err, const Bytes& out) {
  constexpr size_t kKept = 1024;
  Error.printf(format, {err, out});
  std::string_view first = out.view().substr(0, kKept);
  first = first.substr(0, first.find('\n'));
  std::string line = logging::formatMessage(format, {err, first});
  line.resize(std::min(line.find('\n'), line.size()));
  return {CycleOutcome::kFailed, std::move(line)};
}

}  // namespace

CycleOutcome doRun() {
  // Git refuses to start while an index lock stands, and a Git that died mid-command leaves
  // one behind; a stale one is cleared here, and so are stale locks of references (a commit
  // killed between its lock and its rename leaves HEAD.lock and the branch's lock).
  std::string lockPath = platform::joinPath(ROOT, ".git/index.lock");
  IndexLockRemoval removed = removeStaleIndexLock(lockPath);
  if (removed.err && removed.absent) {
    // The line of every cycle that finds no lock: no failure, so no failure in the journal.
    Error.printfRoutine("Error removing index.lock: %v", {removed.err});
  } else if (removed.err) {
    Error.printf("Error removing index.lock: %v", {removed.err});
  }
  removeStaleRefLocks(platform::joinPath(ROOT, ".git"));

  // With the file system monitor, a look at the whole tree without it comes first in the first
  // cycle and once an hour: what it finds counts, and what the monitor's answer lacks of it,
  // the monitor missed.
  const MonitorPlan monitor = planMonitor();
  commandResult status = monitor.fullScan ? doFullStatus() : doStatus();
  if (status.err) {
    return failed("Error executing doStatus code %v with out: %v", status.err, status.out);
  }
  if (monitor.use) {
    if (monitor.fullScan) {
      commandResult watched = doStatus();
      if (!watched.err) {
        reportMissedChanges(status.out, watched.out);
      }
    }
    reviewMonitorReport(true);
  }
  // The rest of a full scan's cycle does without the monitor too: `git add .` would otherwise
  // take the monitor's word for the files it missed.
  const bool monitored = monitor.use && !monitor.fullScan;
  if (!monitored) {
    MONITOR_CONFIG.clear();
  }
  // Any output at all counts as a change, a warning on Git's error stream included.
  if (status.out.empty()) {
    Standard.printf("Nothing to commit");
    return {CycleOutcome::kNothingToCommit, {}};
  }

  Standard.printf("Changes detected");
  commandResult added = doAddAll();
  if (monitored) {
    reviewMonitorReport(false);
  }
  if (added.err) {
    return failed("Error executing doAddAll with code %v and out: %v", added.err, added.out);
  }
  Standard.printf("Changes added to index: %v", {added.out});

  commandResult identity = setIdentity();
  if (identity.err) {
    // The commit is still tried: an identity from elsewhere in Git's configuration may serve.
    Error.printf("Error setting identity with code %v and out: %v", {identity.err, identity.out});
  }

  commandResult committed = doCommit();
  if (monitored) {
    reviewMonitorReport(false);
  }
  if (committed.err) {
    return failed("Error executing doCommitAll with code %v and out: %v", committed.err,
                  committed.out);
  }
  Standard.printf("Changes committed: %v", {committed.out});
  return {CycleOutcome::kCommitted, {}};
}
