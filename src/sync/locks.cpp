#include "sync/locks.h"

#include <string_view>

#include "logging/setup.h"
#include "platform/platform.h"

namespace {

// What the rule needs besides a lock's age, looked up once per directory and only when a lock
// is there (most cycles find none).
class Surroundings {
 public:
  explicit Surroundings(std::string dir) : dir_(std::move(dir)) {}
  bool stale(int64_t age) {
    if (!known_) {
      sinceBoot_ = platform::sinceBoot();
      shared_ = platform::onSharedFileSystem(dir_);
      known_ = true;
    }
    return isStale(age, sinceBoot_, shared_);
  }

 private:
  std::string dir_;
  bool known_ = false;
  std::optional<int64_t> sinceBoot_;
  bool shared_ = true;
};

// Removes the lock at `path` when it is stale, and says so on the standard channel.
void removeIfStale(const std::string& path, Surroundings& around) {
  platform::AgeResult age = platform::entryAge(path);
  if (age.err || !around.stale(age.nanoseconds)) {
    return;
  }
  if (Failure removed = platform::removePath(path)) {
    logging::Error.printf("Error removing a stale lock: %v", {removed});
    return;
  }
  logging::Standard.printf("Removed stale lock %s", {path});
}

// Every *.lock file under `dir`, to a depth that no reference name reaches.
void sweepRefs(const std::string& dir, Surroundings& around, int depth) {
  constexpr std::string_view kSuffix = ".lock";
  platform::ListResult list = platform::listDirectory(dir);
  if (list.err || depth > 64) {
    return;
  }
  for (const platform::DirectoryEntry& entry : list.entries) {
    const std::string path = platform::joinPath(dir, entry.name);
    if (entry.directory) {
      sweepRefs(path, around, depth + 1);
    } else if (entry.name.size() > kSuffix.size() && entry.name.ends_with(kSuffix)) {
      removeIfStale(path, around);
    }
  }
}

}  // namespace

bool isStale(int64_t age, std::optional<int64_t> sinceBoot, bool shared) {
  if (age >= kStaleAfter || age <= -kStaleAfter) {
    return true;
  }
  return !shared && sinceBoot && age > *sinceBoot;
}

IndexLockRemoval removeStaleIndexLock(const std::string& lockPath) {
  platform::AgeResult age = platform::entryAge(lockPath);
  if (age.err) {
    return {Failure::of("remove " + lockPath + ": " + age.err.description()), age.absent};
  }
  Surroundings around(platform::joinPath(lockPath, ".."));
  if (!around.stale(age.nanoseconds)) {
    return {Failure::of("remove " + lockPath + ": lock younger than 10m, left in place")};
  }
  return {platform::removePath(lockPath)};
}

void removeStaleRefLocks(const std::string& gitDir) {
  Surroundings around(gitDir);
  for (const char* name : {"HEAD.lock", "packed-refs.lock", "config.lock"}) {
    removeIfStale(platform::joinPath(gitDir, name), around);
  }
  sweepRefs(platform::joinPath(gitDir, "refs"), around, 0);
}
