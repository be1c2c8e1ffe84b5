#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "failure.h"

// Git makes a lock file beside what it is about to change (index.lock, HEAD.lock,
// refs/heads/main.lock, packed-refs.lock, config.lock) and renames it into place or removes it
// when the command ends, also on SIGTERM. One that stays behind, after a power cut or a killed
// Git, makes every later command that needs it fail until it is gone.

// A lock last modified this long away from now, either way, is stale: Git holds a lock for one
// command at most, an editor session included, and the lock of a Git that died stops ageing. A
// clock set back cannot protect one for ever.
inline constexpr int64_t kStaleAfter = int64_t{10} * 60 * 1000000000;

// Whether a lock of age `age` (nanoseconds on the wall clock; negative in the future) is stale,
// when the machine has run for `sinceBoot` (unknown: nullopt) and the lock lies on a file system
// that `shared` says other machines may write (a network or a host's shared folder). A lock
// older than the boot is stale at once on the machine's own file systems: no process from
// before the boot is left to hold it. Another machine's Git may hold one on a shared file
// system, so there only the age counts.
bool isStale(int64_t age, std::optional<int64_t> sinceBoot, bool shared);

// Removes the index lock at `lockPath` when it is stale. The failure says why it was not
// removed: it is missing, could not be looked at, is younger than ten minutes, or the removal
// failed; nothing is removed when the look fails (another Git may create it in between).
// `absent` tells the usual case, that there was no lock at all.
struct IndexLockRemoval {
  Failure err;
  bool absent = false;
};
IndexLockRemoval removeStaleIndexLock(const std::string& lockPath);

// Removes the stale locks of references and configuration in the Git directory `gitDir`:
// HEAD.lock, packed-refs.lock, config.lock and every refs/**/*.lock. Each removal is one line
// on the standard channel that names the file; a failed removal an error line. Missing and
// younger locks are passed over without a word: Git names a held lock itself when it meets it.
void removeStaleRefLocks(const std::string& gitDir);
