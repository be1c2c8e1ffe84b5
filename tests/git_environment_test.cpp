// The environment Git runs with: the service's own, without its manager's channel, with the
// durable-commit entries after those the environment already gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/git_environment.h"

namespace {

using Env = std::vector<std::string>;

const Env kDurable0 = {"GIT_CONFIG_KEY_0=core.fsync", "GIT_CONFIG_VALUE_0=committed,index",
                       "GIT_CONFIG_KEY_1=core.fsyncMethod", "GIT_CONFIG_VALUE_1=fsync",
                       "GIT_CONFIG_COUNT=2"};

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
  const Case cases[] = {
      {"none given", {"PATH=/bin", "ROOT=/r"}, false, concat({"PATH=/bin", "ROOT=/r"}, kDurable0)},
      {"one given, as the manifests pass safe.directory",
       concat(concat({"PATH=/bin"}, safe), {"GIT_CONFIG_COUNT=1"}), false,
       concat(concat({"PATH=/bin"}, safe),
              {"GIT_CONFIG_KEY_1=core.fsync", "GIT_CONFIG_VALUE_1=committed,index",
               "GIT_CONFIG_KEY_2=core.fsyncMethod", "GIT_CONFIG_VALUE_2=fsync",
               "GIT_CONFIG_COUNT=3"})},
      // Git reads no entry past the count, so ours take those places.
      {"an entry past the count",
       {"GIT_CONFIG_KEY_0=user.name", "GIT_CONFIG_VALUE_0=x", "GIT_CONFIG_COUNT=0"},
       false,
       kDurable0},
      {"an empty count, which Git reads as 0", {"GIT_CONFIG_COUNT="}, false, kDurable0},
      {"a count as strtoul takes it", concat(safe, {"GIT_CONFIG_COUNT= +1"}), false,
       concat(safe, {"GIT_CONFIG_KEY_1=core.fsync", "GIT_CONFIG_VALUE_1=committed,index",
                     "GIT_CONFIG_KEY_2=core.fsyncMethod", "GIT_CONFIG_VALUE_2=fsync",
                     "GIT_CONFIG_COUNT=3"})},
      // What Git refuses stays for Git to refuse, with its own message.
      {"a bogus count", concat(safe, {"GIT_CONFIG_COUNT=one"}), false,
       concat(safe, {"GIT_CONFIG_COUNT=one"})},
      {"a negative count", {"GIT_CONFIG_COUNT=-1"}, false, {"GIT_CONFIG_COUNT=-1"}},
      {"a count with a tail", {"GIT_CONFIG_COUNT=1x"}, false, {"GIT_CONFIG_COUNT=1x"}},
      {"a count too large for two more",
       {"GIT_CONFIG_COUNT=2147483646"},
       false,
       {"GIT_CONFIG_COUNT=2147483646"}},
      {"the manager's channel",
       {"NOTIFY_SOCKET=/run/systemd/notify", "WATCHDOG_USEC=60000000", "WATCHDOG_PID=7",
        "NOTIFY_SOCKET_X=kept", "HOME=/h"},
       false,
       concat({"NOTIFY_SOCKET_X=kept", "HOME=/h"}, kDurable0)},
      {"names in another case on POSIX are other names",
       {"notify_socket=/x", "git_config_count=1"},
       false,
       concat({"notify_socket=/x", "git_config_count=1"}, kDurable0)},
      {"names in another case on Windows are the same names",
       {"Notify_Socket=/x", "=C:=C:\\work", "git_config_key_0=safe.directory",
        "git_config_value_0=*", "Git_Config_Count=1"},
       true,
       {"=C:=C:\\work", "git_config_key_0=safe.directory", "git_config_value_0=*",
        "GIT_CONFIG_KEY_1=core.fsync", "GIT_CONFIG_VALUE_1=committed,index",
        "GIT_CONFIG_KEY_2=core.fsyncMethod", "GIT_CONFIG_VALUE_2=fsync", "GIT_CONFIG_COUNT=3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gitEnvironment(c.own, c.ignoreCase), c.expected) << c.name;
  }
}

}  // namespace
