// The environment Git runs with: the service's own, without its manager's channel, with the
// durable-commit entries after those the environment already gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sync/git_environment.h"

namespace {

using Env = std::vector<std::string>;

// The service's own entries, numbered from `first`, and the count.
Env added(int64_t first) {
  // The service's durable entries in the order the expected environments list them: four pairs, so
  // added(n) numbers them n to n+3.
  const char* own[][2] = {{"core.fsync", "committed,index"},
                          {"core.fsyncMethod", "fsync"},
                          {"gc.autoDetach", "false"},
                          {"core.untrackedCache", "true"}};
  Env env;
  int64_t n = first;
  // Each pair takes one number for both its KEY and its VALUE line, so n ends four past `first`.
  for (const auto& [key, value] : own) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(n) + "=" + key);
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(n) + "=" + value);
    ++n;
  }
  // The count comes last and is one past the last number used: added(1) writes entries 1 to 4 and
  // GIT_CONFIG_COUNT=5.
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(n));
  return env;
}
// What any case without a usable count given expects: entries 0 to 3 and GIT_CONFIG_COUNT=4.
const Env kAdded0 = added(0);

// `a` is taken by value so that it can be extended and returned without touching the caller's
// vector.
Env concat(Env a, const Env& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GitEnvironment, AddsTheDurableEntriesAfterThoseGivenAndLeavesTheManagersChannelOut) {
  struct Case {
    std::string name;
    Env own;
    bool ignoreCase;
    Env expected;
  };
  const Env safe = {"GIT_CONFIG_KEY_0=safe.directory", "GIT_CONFIG_VALUE_0=/data"};
  // At the edge, a given count of 2147483643 lets ours take 2147483643 to 2147483646 and sets the
  // count to 2147483647, the largest int; at 2147483644 the new count would pass it, so the
  // environment is expected back unchanged.
  const Case cases[] = {
      {"none given", {"PATH=/bin", "ROOT=/r"}, false, concat({"PATH=/bin", "ROOT=/r"}, kAdded0)},
      {"one given, as the manifests pass safe.directory",
       concat(concat({"PATH=/bin"}, safe), {"GIT_CONFIG_COUNT=1"}), false,
       concat(concat({"PATH=/bin"}, safe), added(1))},
      // Git reads no entry past the count, so ours take those places.
      {"an entry past the count",
       {"GIT_CONFIG_KEY_0=user.name", "GIT_CONFIG_VALUE_0=x", "GIT_CONFIG_COUNT=0"},
       false,
       kAdded0},
      {"an empty count, which Git reads as 0", {"GIT_CONFIG_COUNT="}, false, kAdded0},
      {"a count as strtoul takes it", concat(safe, {"GIT_CONFIG_COUNT= +1"}), false,
       concat(safe, added(1))},
      // What Git refuses stays for Git to refuse, with its own message.
      {"a bogus count", concat(safe, {"GIT_CONFIG_COUNT=one"}), false,
       concat(safe, {"GIT_CONFIG_COUNT=one"})},
      {"a negative count", {"GIT_CONFIG_COUNT=-1"}, false, {"GIT_CONFIG_COUNT=-1"}},
      {"a count with a tail", {"GIT_CONFIG_COUNT=1x"}, false, {"GIT_CONFIG_COUNT=1x"}},
      {"a count too large for ours after it",
       {"GIT_CONFIG_COUNT=2147483644"},
       false,
       {"GIT_CONFIG_COUNT=2147483644"}},
      {"the largest count that leaves room for ours",
       {"GIT_CONFIG_COUNT=2147483643"},
       false,
       added(2147483643)},
      {"the manager's channel",
       {"NOTIFY_SOCKET=/run/systemd/notify", "WATCHDOG_USEC=60000000", "WATCHDOG_PID=7",
        "NOTIFY_SOCKET_X=kept", "HOME=/h"},
       false,
       concat({"NOTIFY_SOCKET_X=kept", "HOME=/h"}, kAdded0)},
      {"names in another case on POSIX are other names",
       {"notify_socket=/x", "git_config_count=1"},
       false,
       concat({"notify_socket=/x", "git_config_count=1"}, kAdded0)},
      {"names in another case on Windows are the same names",
       {"Notify_Socket=/x", "=C:=C:\\work", "git_config_key_0=safe.directory",
        "git_config_value_0=*", "Git_Config_Count=1"},
       true,
       concat({"=C:=C:\\work", "git_config_key_0=safe.directory", "git_config_value_0=*"},
              added(1))},
  };
  // ignoreCase selects Windows-style name matching; each case's name is printed when its
  // expectation fails.
  for (const Case& c : cases) {
    EXPECT_EQ(gitEnvironment(c.own, c.ignoreCase), c.expected) << c.name;
  }
}

TEST(GitEnvironment, TheMonitorsEntriesComeAfterTheDurableOnesAndCountInTheRoomLeft) {
  const std::vector<std::pair<std::string, std::string>> monitor = {
      {"core.fsmonitor", "/hook"}, {"core.fsmonitorHookVersion", "2"}};
  // Starting from added(1) puts the durable entries at 1 to 4, after the given safe.directory at
  // 0.
  Env expected = added(1);
  expected.pop_back();  // the count, which comes last
  // The monitor's two pairs follow as entries 5 and 6, and a single count of 7 covers all of them.
  expected.insert(expected.end(), {"GIT_CONFIG_KEY_5=core.fsmonitor", "GIT_CONFIG_VALUE_5=/hook",
                                   "GIT_CONFIG_KEY_6=core.fsmonitorHookVersion",
                                   "GIT_CONFIG_VALUE_6=2", "GIT_CONFIG_COUNT=7"});
  const Env safe = {"GIT_CONFIG_KEY_0=safe.directory", "GIT_CONFIG_VALUE_0=/data"};
  EXPECT_EQ(gitEnvironment(concat(safe, {"GIT_CONFIG_COUNT=1"}), false, monitor),
            concat(safe, expected));
  // Six more do not fit after this count in Git's int: nothing is added.
  EXPECT_EQ(gitEnvironment({"GIT_CONFIG_COUNT=2147483642"}, false, monitor),
            Env{"GIT_CONFIG_COUNT=2147483642"});
}

}  // namespace
