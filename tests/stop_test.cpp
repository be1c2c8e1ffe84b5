// A stop (SIGTERM) in the middle of each of the five Git commands and of the commit's gc: the
// service lets the command end on its own for a while, then passes the stop on to Git and to
// everything Git started, which removes its locks, waits for them, and ends as SIGTERM ends a
// process; asleep it ends at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support.h"

namespace {

using namespace testing_support;

class Stop : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "repo";
    ctl_ = dir_ / "ctl";
    sh("mkdir -p '" + (dir_ / "work") + "' '" + (dir_ / "bin") + "' '" + ctl_ + "'");
    makeRepository(root_);
  }
  void TearDown() override { endHang(); }

  // Ends what a hung command left running: the hook and its sleep (which may ignore SIGTERM).
  void endHang() {
    sh("kill -KILL $(cat '" + ctl_ + "'/*.pid 2>/dev/null) 2>/dev/null; rm -f '" + ctl_ +
       "'/*.pid");
  }

  // Shell commands that hang until killed, noting their own pid and their sleep's.
  std::string hang() const {
    return "echo $$ > '" + ctl_ + "/hang.pid'\n/bin/sleep 600 &\necho $! > '" + ctl_ +
           "/sleep.pid'\nwait\n";
  }
  bool hanging() const {
    return !readFile(ctl_ + "/hang.pid").empty() && !readFile(ctl_ + "/sleep.pid").empty();
  }
  // Whether the process `pid` (as a pid file holds it) has ended; its parent may not have
  // reaped it yet.
  static bool ended(const std::string& pid) {
    return sh("state=$(awk '{print $3}' /proc/" + pid.substr(0, pid.find('\n')) +
              "/stat 2>/dev/null); [ -z \"$state\" ] || [ \"$state\" = Z ]")
               .status == 0;
  }

  TempDir dir_;
  std::string root_;
  std::string ctl_;
};

TEST_F(Stop, DuringEachCommandPassesItOnWaitsAndLeavesNoLock) {
  const std::string realGit =
      sh("command -v git").out.substr(0, sh("command -v git").out.size() - 1);
  // A command run by Git in the middle of a command, hanging when its Git is the one named.
  auto hangIn = [&](const std::string& command) {
    return "case \"$(tr '\\0' ' ' </proc/$PPID/cmdline)\" in *\" " + command + " \"*) " + "\n" +
           hang() + ";; esac\nexit 1\n";
  };
  struct Case {
    std::string command;
    std::string setUp;     // in the repository: a hook, or a configured monitor
    bool fakeConfig;       // the configuration commands have no hook: a git that hangs in them
    std::string heldLock;  // what Git holds while it waits, "" for none
  };
  const std::string monitor = ctl_ + "/monitor";
  const Case cases[] = {
      // core.fsmonitor runs a command inside status and add, with the index lock held.
      // (status asks the monitor before it takes the index lock)
      {"status", "git config core.fsmonitor '" + monitor + "'", false, ""},
      {"add", "git config core.fsmonitor '" + monitor + "'", false, "index.lock"},
      // (commit without -a has written its index before it runs the hook)
      {"commit", "cp '" + monitor + "' .git/hooks/pre-commit", false, ""},
      // The housekeeping that follows a commit (maintenance, then gc --auto), here wanted
      // because of two packs: its hook runs in a child of a child of the commit.
      {"maintenance",
       "git config gc.autoPackLimit 1 && git repack -q && git commit -q --allow-empty -m b &&"
       " git repack -q && cp '" +
           monitor + "' .git/hooks/pre-auto-gc",
       false, ""},
      {"user.name", "", true, ""},
      {"user.email", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    endHang();
    sh("rm -rf '" + root_ + "' '" + ctl_ + "'/* '" + (dir_ / "work/main.log") + "'");
    makeRepository(root_);
    writeFile(root_ + "/first.txt", "changed\n");
    writeScript(monitor, hangIn(c.command));
    if (!c.setUp.empty()) {
      ASSERT_EQ(sh("cd '" + root_ + "' && " + c.setUp).status, 0);
    }
    writeScript(dir_ / "bin/git", c.fakeConfig
                                      ? "[ \"$1 $2\" = 'config " + c.command + "' ] && { " +
                                            hang() + "}\nexec '" + realGit + "' \"$@\"\n"
                                      : "exec '" + realGit + "' \"$@\"\n");
    Service service(
        {.workDir = dir_ / "work",
         .env = {"ROOT=" + root_, "SCAN_INTERVAL=1h", "GIT_CEILING_DIRECTORIES=" + dir_.path()},
         .path = (dir_ / "bin") + ":" + std::getenv("PATH")});
    ASSERT_TRUE(waitUntil([&] { return hanging(); })) << service.log();
    if (!c.heldLock.empty()) {
      EXPECT_EQ(sh("test -f '" + root_ + "/.git/" + c.heldLock + "'").status, 0);
    }
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 143);
    // Nothing of the command outlives the service: the hook and its sleep have ended too.
    for (const char* pidFile : {"hang.pid", "sleep.pid"}) {
      EXPECT_TRUE(ended(readFile(ctl_ + "/" + pidFile))) << pidFile;
    }
    EXPECT_EQ(sh("find '" + root_ + "/.git' -name '*.lock'").out, "");
    EXPECT_EQ(sh("git -C '" + root_ + "' fsck --no-dangling 2>&1").status, 0);
  }
}

TEST_F(Stop, LetsACommandThatEndsSoonEndOnItsOwn) {
  // A commit whose hook takes a second: a stop in the middle lets it finish, so that nothing is
  // interrupted (Git can be ended by a signal with a lock file made and no handler yet to
  // remove it), and the commit is made before the service ends.
  writeScript(
      root_ + "/.git/hooks/pre-commit",
      "echo $$ > '" + ctl_ + "/hook.pid'\n/bin/sleep 1\necho done > '" + ctl_ + "/hook.done'\n");
  writeFile(root_ + "/first.txt", "changed\n");
  Service service({.workDir = dir_ / "work", .env = {"ROOT=" + root_, "SCAN_INTERVAL=1h"}});
  ASSERT_TRUE(waitUntil([&] { return !readFile(ctl_ + "/hook.pid").empty(); })) << service.log();
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 143);
  EXPECT_EQ(readFile(ctl_ + "/hook.done"), "done\n");
  EXPECT_EQ(sh("git -C '" + root_ + "' log -1 --format=%s").out, "Update\n");
  EXPECT_EQ(sh("find '" + root_ + "/.git' -name '*.lock'").out, "");
}

TEST_F(Stop, TheCommitsGcHasEndedWhenTheCommitIsReported) {
  // gc --auto is wanted here because of two packs. Had it gone off on its own, a stop (or a
  // container's end) right after the commit would find it still running, out of reach.
  ASSERT_EQ(sh("cd '" + root_ +
               "' && git config gc.autoPackLimit 1 && git repack -q &&"
               " git commit -q --allow-empty -m b && git repack -q")
                .status,
            0);
  writeFile(root_ + "/first.txt", "changed\n");
  Service service({.workDir = dir_ / "work", .env = {"ROOT=" + root_, "SCAN_INTERVAL=1h"}});
  ASSERT_TRUE(service.waitForLog("Changes committed"));
  EXPECT_EQ(sh("cd '" + root_ + "/.git' && ls gc.pid objects/pack/*.pack 2>/dev/null | wc -l").out,
            "1\n");
  EXPECT_EQ(sh("git -C '" + root_ + "' count-objects -v").out.find("count: 0\n"), 0U);
}

TEST_F(Stop, EndsWhenGitDoesNotAndAtOnceWhileAsleep) {
  // A git that ignores SIGTERM: the service waits a bounded time, then ends all the same.
  writeScript(dir_ / "bin/git", "trap '' TERM\n" + hang());
  Service::Options o{
      .workDir = dir_ / "work", .env = {"ROOT=" + root_, "SCAN_INTERVAL=1h"}, .path = dir_ / "bin"};
  {
    Service service(o);
    ASSERT_TRUE(waitUntil([&] { return hanging(); }));
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 143);
  }
  endHang();
  // Asleep after a cycle.
  o.path = "";
  Service service(o);
  ASSERT_TRUE(service.waitForLog("Nothing to commit"));
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(std::chrono::seconds(2)), 143);
}

}  // namespace
