#pragma once

#include <string>
#include <utility>
#include <vector>

// The environment every Git command runs with, made from the service's own entries
// (NAME=value, in the order the system keeps them):
// - the service manager's notification channel (NOTIFY_SOCKET) and watchdog (WATCHDOG_USEC,
//   WATCHDOG_PID) are the service's own and are left out: nothing Git starts may report for
//   the service;
// - the entries of kGitConfig are added after any that the environment already gives through
//   GIT_CONFIG_COUNT / GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n, which stay as they are. Nothing is
//   written into the repository's configuration for them.
// A GIT_CONFIG_COUNT that Git would refuse ("bogus count") is left as it is, and nothing is
// added: every command then fails with Git's own message, which names the variable, rather
// than running with entries the operator did not mean.
// `ignoreCase`: names compare without regard to case, as on Windows.
// `extra`: configuration entries (key, value) given after kGitConfig, in the same way.
std::vector<std::string> gitEnvironment(
    const std::vector<std::string>& own, bool ignoreCase,
    const std::vector<std::pair<std::string, std::string>>& extra = {});

// The configuration entries added, as key and value:
// - core.fsync=committed,index and core.fsyncMethod=fsync: the objects, the references and the
//   index of every commit are on the disk before Git reports the commit;
// - gc.autoDetach=false: the gc --auto that a commit may start runs inside the commit, in the
//   command's process group, rather than detached in a session of its own that a stop of the
//   service cannot reach (a container's end would kill it with its locks). Git for Windows
//   never detaches it;
// - core.untrackedCache=true: Git keeps what it found of the untracked files, folder by folder,
//   in an extension of the index, and looks again only into folders whose modification time
//   changed: a quiet status in a large tree costs less (measured by bench/run --large).
inline constexpr const char* kGitConfig[4][2] = {{"core.fsync", "committed,index"},
                                                 {"core.fsyncMethod", "fsync"},
                                                 {"gc.autoDetach", "false"},
                                                 {"core.untrackedCache", "true"}};
