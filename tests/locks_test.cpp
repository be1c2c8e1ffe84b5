// When a lock left in a Git directory counts as stale.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "sync/locks.h"

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMinute = 60 * kSecond;

TEST(LockRule, StaleWhenTenMinutesAwayOrOlderThanTheBootOnTheMachinesOwnDisk) {
  struct Case {
    std::string name;
    int64_t age;
    std::optional<int64_t> sinceBoot;
    bool shared;
    bool stale;
  };
  const int64_t farAhead = INT64_MIN;
  const Case cases[] = {
      {"just made", 0, 3 * kMinute, false, false},
      {"a working Git's, made after the boot", 2 * kMinute, 3 * kMinute, false, false},
      {"an editor session's", 9 * kMinute, 60 * kMinute, false, false},
      {"ten minutes old", 10 * kMinute, 60 * kMinute, false, true},
      {"ten minutes ahead", -10 * kMinute, 60 * kMinute, false, true},
      {"as far ahead as there is", farAhead, 60 * kMinute, false, true},
      {"nine minutes ahead", -9 * kMinute, 60 * kMinute, false, false},
      // No process from before the boot can hold a lock on this machine's own disk.
      {"made a second before the boot", 3 * kMinute + kSecond, 3 * kMinute, false, true},
      {"made at the boot", 3 * kMinute, 3 * kMinute, false, false},
      // On a shared file system another machine's Git may hold it: only the age counts.
      {"before the boot, on a shared file system", 3 * kMinute + kSecond, 3 * kMinute, true, false},
      {"old, on a shared file system", 11 * kMinute, 3 * kMinute, true, true},
      {"boot unknown", 9 * kMinute, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isStale(c.age, c.sinceBoot, c.shared), c.stale) << c.name;
  }
}

}  // namespace
