#include "sync/cycle.h"

#include "logging/setup.h"
#include "platform/platform.h"
#include "sync/git.h"
#include "sync/identity.h"

using logging::Error;
using logging::Standard;

void doRun() {
  // Git refuses to start while an index lock stands, and a Git that died mid-command leaves
  // one behind. Whatever is there is removed; nothing checks whether it is stale.
  std::string lockPath = platform::joinPath(ROOT, ".git/index.lock");
  if (Failure removed = platform::removePath(lockPath)) {
    Error.printf("Error removing index.lock: %v", {removed});
  }

  commandResult status = doStatus();
  if (status.err) {
    Error.printf("Error executing doStatus code %v with out: %v", {status.err, status.out});
    return;
  }
  // Any output at all counts as a change, a warning on Git's error stream included.
  if (status.out.empty()) {
    Standard.printf("Nothing to commit");
    return;
  }

  Standard.printf("Changes detected");
  commandResult added = doAddAll();
  if (added.err) {
    Error.printf("Error executing doAddAll with code %v and out: %v", {added.err, added.out});
    return;
  }
  Standard.printf("Changes added to index: %v", {added.out});

  commandResult identity = setIdentity();
  if (identity.err) {
    // The commit is still tried: an identity from elsewhere in Git's configuration may serve.
    Error.printf("Error setting identity with code %v and out: %v", {identity.err, identity.out});
  }

  commandResult committed = doCommit();
  if (committed.err) {
    Error.printf("Error executing doCommitAll with code %v and out: %v",
                 {committed.err, committed.out});
    return;
  }
  Standard.printf("Changes committed: %v", {committed.out});
}
