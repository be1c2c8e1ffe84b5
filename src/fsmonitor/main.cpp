// treekeeper-fsmonitor: Git's file system monitor hook (core.fsmonitor), protocol version 2,
// answered from Watchman. Git runs it as `HOOK 2 TOKEN` at the top of the work tree and reads
// its standard output: the new token, a NUL, then each path that may have changed since TOKEN
// followed by a NUL, or "/" and a NUL for "anything may have changed". On any failure it prints
// nothing and exits 1, and Git scans the whole tree itself.

#include <string>
#include <string_view>
#include <vector>

#include "fsmonitor/changes.h"
#include "fsmonitor/report.h"
#include "fsmonitor/watchman.h"
#include "platform/platform.h"

namespace {

// How long one command to Watchman may take: a stopped or wedged daemon must not hold up the
// Git command, and with it the service's cycle, for longer. TREEKEEPER_MONITOR_TIMEOUT (whole
// seconds) overrides it.
constexpr int64_t kDefaultSeconds = 60;

int64_t timeLimit() {
  const std::optional<std::string> text = platform::lookupEnv("TREEKEEPER_MONITOR_TIMEOUT");
  int64_t seconds = 0;
  if (text && !text->empty() && text->size() <= 6) {
    for (char c : *text) {
      seconds = c >= '0' && c <= '9' ? seconds * 10 + (c - '0') : -1;
      if (seconds < 0) {
        break;
      }
    }
  }
  return (seconds > 0 ? seconds : kDefaultSeconds) * 1000000000;
}

[[noreturn]] void fail(const std::string& reason) {
  fsmonitor::reportFailure(reason);
  platform::exitProcess(1);
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess();
  const std::vector<std::string> args = platform::commandArguments(argc, argv);
  // Version 1 (a time instead of a token) is not spoken. Git asks for it when version 2 failed
  // and core.fsmonitorHookVersion is unset; the version 2 call has reported already.
  if (args.size() != 2 || args[0] != "2") {
    platform::exitProcess(1);
  }
  const platform::DirectoryResult root = platform::currentDirectory();
  if (root.err) {
    fail(root.err.description());
  }
  const platform::SearchResult program = platform::findProgram("watchman");
  if (program.err) {
    fail(program.err.description());
  }
  const std::string state = fsmonitor::stateDirectory();
  if (Failure made = platform::privateFolder(state)) {
    fail(made.description());
  }
  fsmonitor::Watchman watchman{program.path, platform::environmentEntries(), root.path, timeLimit(),
                               state};
  const fsmonitor::Changes changes = fsmonitor::changesSince(watchman, root.path, args[1]);
  if (changes.err) {
    fail(changes.err.description());
  }

  static constexpr std::string_view kNul("\0", 1);
  std::vector<std::string_view> pieces{changes.clock, kNul};
  if (changes.everything) {
    pieces.insert(pieces.end(), {"/", kNul});
  }
  for (const std::string& path : changes.paths) {
    pieces.insert(pieces.end(), {path, kNul});
  }
  const platform::WriteResult written =
      platform::writeAll(platform::consoleHandle(1), pieces, "standard output");
  if (written.err) {
    fail(written.err.description());
  }
  return 0;
}
