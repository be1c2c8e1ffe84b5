#include "sync/git.h"

#include <initializer_list>
#include <vector>

#include "notify.h"
#include "platform/platform.h"
#include "status.h"
#include "sync/git_environment.h"

std::string ROOT;

namespace {

// Looks git up afresh every time (PATH may change while the service runs) and runs it in ROOT.
commandResult runGit(std::initializer_list<const char*> args) {
  platform::SearchResult git = platform::findProgram("git");
  if (git.err) {
    return {"", git.err};
  }
  // Said before the command starts, so that one that never ends shows in the manager's status.
  notifyStatus(runningText(std::string("git ") + *args.begin(), platform::localNow()));
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ChildResult child = platform::runChild(
      git.path, argv, ROOT,
      gitEnvironment(platform::environmentEntries(), platform::kEnvironmentIgnoresCase));
  return {std::move(child.out), std::move(child.err)};
}

}  // namespace

commandResult doStatus() {
  return runGit({"status", "-s"});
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
