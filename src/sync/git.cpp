#include "sync/git.h"

#include <initializer_list>
#include <vector>

#include "notify.h"
#include "platform/platform.h"
#include "status.h"
#include "sync/git_environment.h"
#include "sync/monitor.h"

std::string ROOT;

namespace {

// Looks git up afresh every time (PATH may change while the service runs) and runs it in ROOT,
// with the file system monitor when the cycle uses it and `monitored`.
enum class Look { kMonitored, kWholeTree };
commandResult runGit(std::initializer_list<const char*> args, Look look = Look::kMonitored) {
  platform::SearchResult git = platform::findProgram("git");
  if (git.err) {
    return {"", git.err};
  }
  // Said before the command starts, so that one that never ends shows in the manager's status.
  notifyStatus(runningText(std::string("git ") + *args.begin(), platform::localNow()));
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  const bool withMonitor = look == Look::kMonitored && !MONITOR_CONFIG.empty();
  std::vector<std::string> own = platform::environmentEntries();
  if (look == Look::kWholeTree) {
    // As --no-optional-locks: the index, and the monitor's token in it, stay as they were.
    std::erase_if(own, [](const std::string& e) { return e.starts_with("GIT_OPTIONAL_LOCKS="); });
    own.push_back("GIT_OPTIONAL_LOCKS=0");
  }
  if (withMonitor) {
    for (std::string& entry : monitorEnvironment()) {
      own.push_back(std::move(entry));
    }
  }
  platform::ChildResult child =
      platform::runChild(git.path, argv, ROOT,
                         gitEnvironment(own, platform::kEnvironmentIgnoresCase,
                                        withMonitor ? MONITOR_CONFIG : decltype(MONITOR_CONFIG){}));
  return {std::move(child.out), std::move(child.err)};
}

}  // namespace

commandResult doStatus() {
  return runGit({"status", "-s"});
}
commandResult doFullStatus() {
  return runGit({"status", "-s"}, Look::kWholeTree);
}
commandResult doAddAll() {
  return runGit({"add", "."});
}
commandResult doCommit() {
  return runGit({"commit", "-m", "Update"});
}
commandResult setUsername() {
  return runGit({"config", "user.name", "system"});
}
commandResult setEmail() {
  return runGit({"config", "user.email", kCommitterEmail});
}
