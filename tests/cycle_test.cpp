// The scan cycle, driven through the real binary against temporary repositories.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

using Lines = std::vector<std::string>;

// The messages of the cycle that follows the first "Running at" line.
Lines firstCycle(const std::string& log) {
  Lines all = logMessages(log);
  Lines cycle;
  // True once the first "Running at" line has been passed. A second such line ends the cycle, so a
  // log with one cycle yields everything after it, and a log with none yields an empty list.
  bool in = false;
  for (const std::string& line : all) {
    if (line.starts_with("Running at ")) {
      if (in) {
        break;
      }
      in = true;
      // The "Running at" line itself is not part of the cycle.
      continue;
    }
    if (in) {
      cycle.push_back(line);
    }
  }
  return cycle;
}

// Each test gets a fresh temporary directory with a work directory that every service is given,
// and a repository path that SetUp leaves uncreated.
class Cycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the path is set here. Each test decides whether repo becomes a repository, stays a
    // plain directory or is left absent.
    root_ = dir_ / "repo";
    sh("mkdir '" + (dir_ / "work") + "'");
  }

  // Tests that must see a cycle repeat pass a short interval such as 10ms or 100ms instead of the
  // one-hour default.
  Service::Options options(const std::string& interval = "1h") {
    // GIT_CEILING_DIRECTORIES stops Git's upward search at the temporary directory, so a root that
    // is not a repository is reported as such instead of being found inside an enclosing one.
    return {.workDir = dir_ / "work",
            .env = {"ROOT=" + root_, "SCAN_INTERVAL=" + interval,
                    "GIT_CEILING_DIRECTORIES=" + dir_.path()}};
  }

  // Returns Git's standard output with its trailing newline, which is why callers compare with
  // strings ending in "\n" or cut the last character.
  std::string git(const std::string& args) { return sh("git -C '" + root_ + "' " + args).out; }

  // The line a cycle opens with when no index.lock exists: the removal attempt finds nothing and
  // is logged as an error, even in a clean tree.
  std::string lockMissing() {
    return "ERROR: Error removing index.lock: remove " + root_ +
           "/.git/index.lock: no such file or directory";
  }

  // Owns the temporary directory that holds the repository, the work directory and, in the
  // fake-git fixture, bin and ctl.
  TempDir dir_;
  std::string root_;
};

TEST_F(Cycle, FindsNothingToCommitInACleanTree) {
  makeRepository(root_);
  Service service(options());
  ASSERT_TRUE(service.waitForLog("Nothing to commit"));
  EXPECT_EQ(firstCycle(service.log()), (Lines{lockMissing(), "Nothing to commit"}));
}

TEST_F(Cycle, CommitsEveryChangeAsTheFixedIdentity) {
  makeRepository(root_);
  writeFile(root_ + "/first.txt", "changed\n");
  writeFile(root_ + "/new file.txt", "new\n");
  Service service(options());
  ASSERT_TRUE(service.waitForLog("Changes committed: "));

  // rev-parse prints the short hash plus a newline; the substr below drops the newline to build
  // the expected commit line.
  const std::string head = git("rev-parse --short HEAD");
  Lines cycle = firstCycle(service.log());
  // Git's commit output is logged one message per line: two files changed, one line replaced in
  // first.txt and one added by the new file.
  EXPECT_EQ(cycle,
            (Lines{lockMissing(), "Changes detected", "Changes added to index: ",
                   "Changes committed: [main " + head.substr(0, head.size() - 1) + "] Update",
                   " 2 files changed, 2 insertions(+), 1 deletion(-)",
                   " create mode 100644 new file.txt"}));

  // Author and committer are both the fixed identity and the subject is "Update", whatever
  // identity the machine's Git would use.
  EXPECT_EQ(git("log -1 --format='%an <%ae>|%cn <%ce>|%s'"),
            "system <system@example.com>|system <system@example.com>|Update\n");
  // The identity is written to the repository's local configuration, not only given to the commit.
  EXPECT_EQ(git("config --local user.name") + git("config --local user.email"),
            "system\nsystem@example.com\n");
  // An empty porcelain status means every change was staged and committed, including the new file
  // with a space in its name.
  EXPECT_EQ(git("status --porcelain"), "");
  EXPECT_EQ(readFile(root_ + "/first.txt"), "changed\n");
  EXPECT_EQ(git("show HEAD:first.txt"), "changed\n");
}

TEST_F(Cycle, RemovesAStaleLockSilentlyAndCommits) {
  // Stale: last modified ten minutes or more away from now, in either direction.
  struct Case {
    // Also written into first.txt, so each case has a change of its own to commit.
    std::string name;
    std::string make;  // shell commands run in .git
  };
  const Case cases[] = {
      {"an old lock file", "echo stale > index.lock && touch -d '11 minutes ago' index.lock"},
      {"an old read-only lock file",
       "echo stale > index.lock && chmod 0444 index.lock && touch -d '11 minutes ago' index.lock"},
      {"an old empty directory", "mkdir index.lock && touch -d '11 minutes ago' index.lock"},
      {"a lock from 11 minutes in the future",
       "echo stale > index.lock && touch -d '11 minutes' index.lock"},
      // More than 2^63 ns (about 292 years) ahead, which no age in nanoseconds can hold: tmpfs
      // takes the date as it is, ext4 stops at 2446.
      {"a lock dated as far ahead as the file system takes",
       "echo stale > index.lock && touch -d '2611-01-01' index.lock && "
       "[ $(stat -c %Y index.lock) -gt $(($(date +%s) + 9300000000)) ]"},
  };
  // Every case starts from a fresh repository and removes it and the service log at the end, so no
  // case sees another's commit or log lines.
  for (const Case& c : cases) {
    makeRepository(root_);
    writeFile(root_ + "/first.txt", c.name + "\n");
    // A nonzero status stops the test with the case name, including when the last case's date
    // check shows the file system capped the date.
    ASSERT_EQ(sh("cd '" + root_ + "/.git' && " + c.make).status, 0) << c.name;
    {
      // The service lives only for this block, so it is gone before the repository and log are
      // removed below.
      Service service(options());
      ASSERT_TRUE(service.waitForLog("Changes committed: ")) << c.name << service.log();
      Lines cycle = firstCycle(service.log());
      // "Changes detected" comes first: neither the missing-lock error nor a removal line appears
      // for a stale index lock.
      EXPECT_EQ(cycle[0], "Changes detected") << c.name;
    }
    EXPECT_EQ(git("log -1 --format=%s"), "Update\n") << c.name;
    // Removing main.log in the work directory lets the next case's firstCycle read only its own
    // cycle.
    sh("rm -rf '" + root_ + "' '" + (dir_ / "work/main.log") + "'");
  }
}

TEST_F(Cycle, LeavesAYoungerLockInPlaceAndMeetsItAsGitDoes) {
  // A lock that a working Git holds, made just now or nine minutes ago (an editor session); a
  // lock from before the boot is stale at once, so the second needs a machine up for longer.
  std::vector<std::string> ages{"now"};
  // A lock from nine minutes ago is newer than the boot only if the machine has been up longer, so
  // a ten-minute margin is required before that age is tried.
  if (secondsSinceBoot() > 10 * 60) {
    ages.push_back("9 minutes ago");
  }
  for (const std::string& age : ages) {
    makeRepository(root_);
    writeFile(root_ + "/first.txt", "changed\n");
    const std::string lock = root_ + "/.git/index.lock";
    // The content "held" is checked after the run to show the lock was left untouched.
    ASSERT_EQ(sh("echo held > '" + lock + "' && touch -d '" + age + "' '" + lock + "'").status, 0);
    {
      Service service(options());
      // Staging is the first step that takes index.lock, so its failure shows the cycle met the
      // held lock.
      ASSERT_TRUE(service.waitForLog("Error executing doAddAll")) << age << service.log();
      Lines cycle = firstCycle(service.log());
      ASSERT_GE(cycle.size(), 3u) << service.log();  // Git explains the lock over several lines
      // The age rule refuses the removal and logs it as an error, yet the cycle still goes on to
      // the status.
      EXPECT_EQ(cycle[0], "ERROR: Error removing index.lock: remove " + lock +
                              ": lock younger than 10m, left in place");
      EXPECT_EQ(cycle[1], "Changes detected");
      // Git's own refusal, as any Git meets a held lock.
      EXPECT_TRUE(cycle[2].starts_with(
          "ERROR: Error executing doAddAll with code exit status 128 and out: fatal: Unable to "
          "create '" +
          lock + "': File exists."))
          << cycle[2];
    }
    EXPECT_EQ(readFile(lock), "held\n") << age;
    // The count stays at one: nothing was committed while the lock was held.
    EXPECT_EQ(git("rev-list --count HEAD"), "1\n") << age;
    sh("rm -rf '" + root_ + "' '" + (dir_ / "work/main.log") + "'");
  }
}

TEST_F(Cycle, RemovesStaleReferenceLocksWithALineEachAndCommits) {
  // What a commit killed between its locks and its renames leaves, and the other locks of
  // references and configuration; each stale one named on the standard channel.
  makeRepository(root_);
  writeFile(root_ + "/first.txt", "changed\n");
  // Paths are relative to .git. The last sits two directories deep and is dated in the future, so
  // removal searches subdirectories and treats a future date as stale too.
  const std::vector<std::string> locks = {"HEAD.lock", "refs/heads/main.lock", "packed-refs.lock",
                                          "config.lock", "refs/tags/v1/deep.lock"};
  // This local name hides the git() member, hence this->git at the end of the test.
  const std::string git = root_ + "/.git/";
  ASSERT_EQ(sh("cd '" + git +
               "' && mkdir -p refs/tags/v1 && for f in HEAD.lock "
               "refs/heads/main.lock packed-refs.lock config.lock; do echo x > $f; "
               "touch -d '11 minutes ago' $f; done && echo x > refs/tags/v1/deep.lock && "
               "touch -d '11 minutes' refs/tags/v1/deep.lock")
                .status,
            0);
  Service service(options());
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
  Lines cycle = firstCycle(service.log());
  // One missing-index-lock line, five removal lines, then "Changes detected" make at least seven.
  ASSERT_GE(cycle.size(), 7u);
  EXPECT_EQ(cycle[0], lockMissing());
  std::vector<std::string> removed(cycle.begin() + 1, cycle.begin() + 6);
  std::vector<std::string> expected;
  for (const std::string& lock : locks) {
    expected.push_back("Removed stale lock " + git + lock);
  }
  // Both lists are sorted, so the order in which the service meets the locks does not matter.
  std::sort(removed.begin(), removed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(cycle[6], "Changes detected");
  // Removals are standard lines; none reaches standard error.
  EXPECT_EQ(countOf(service.stderr_(), "Removed stale lock"), 0);
  // No lock of any kind remains under .git, including the index lock the commit itself took and
  // released.
  EXPECT_EQ(sh("find '" + git + "' -name '*.lock'").out, "");
  EXPECT_EQ(this->git("log -1 --format=%s"), "Update\n");
}

TEST_F(Cycle, LeavesReferenceLocksThatALiveGitHoldsAndCommitsOnceTheyAreGone) {
  // A second Git holds a reference transaction open: its locks are young, the service's commit
  // meets them as any Git does, and the next cycle after the transaction commits.
  struct Case {
    std::string held;
    std::string transaction;
  };
  const Case cases[] = {
      {"refs/heads/main.lock", "start\nupdate refs/heads/main HEAD\nprepare\n"},
      {"HEAD.lock", "option no-deref\nstart\nupdate HEAD HEAD\nprepare\n"},
  };
  for (const Case& c : cases) {
    makeRepository(root_);
    writeFile(root_ + "/first.txt", "changed\n");
    const std::string lock = root_ + "/.git/" + c.held;
    // Mode "we" writes to update-ref's standard input with close-on-exec on the pipe, so the
    // service started later does not inherit the write end and keep the transaction open.
    FILE* holder = popen(("git -C '" + root_ + "' update-ref --stdin").c_str(), "we");
    ASSERT_NE(holder, nullptr);
    // "prepare" makes update-ref take the transaction's locks and then wait for more input, so
    // nothing is applied yet.
    fputs(c.transaction.c_str(), holder);
    // Without the flush the commands could sit in the buffer and no lock would ever appear.
    fflush(holder);
    // The service starts only after the transaction holds its lock.
    ASSERT_TRUE(waitUntil([&] { return sh("test -f '" + lock + "'").status == 0; })) << c.held;
    {
      Service service(options("100ms"));
      ASSERT_TRUE(service.waitForLog("Error executing doCommitAll", 2)) << service.log();
      // The lock still exists after the commit failed, so the service did not take it away.
      EXPECT_EQ(sh("test -f '" + lock + "'").status, 0) << c.held;
      EXPECT_EQ(countOf(service.log(), "Removed stale lock"), 0) << service.log();
      // (Git's message names the first lock it met: an update of the branch HEAD is on locks
      // HEAD as well, for its log.)
      EXPECT_NE(service.log().find("fatal: cannot lock ref 'HEAD': Unable to create '" + root_ +
                                   "/.git/"),
                std::string::npos)
          << service.log();
      pclose(holder);  // the transaction ends unapplied, and takes its locks with it
      // Once the locks are gone, a later cycle of the 100ms interval commits.
      ASSERT_TRUE(service.waitForLog("Changes committed: ")) << c.held << service.log();
    }
    EXPECT_EQ(git("log -1 --format=%s"), "Update\n") << c.held;
    sh("rm -rf '" + root_ + "' '" + (dir_ / "work/main.log") + "'");
  }
}

TEST_F(Cycle, RemovesLocksFromBeforeTheBootInTheFirstCycle) {
  // Locks two minutes old, younger than the ten minutes of the age rule, on a machine that
  // booted thirty seconds ago: they are from before the boot, so no process holds them. The
  // service runs in a time namespace whose boot-time clock says so.
  const double up = secondsSinceBoot();
  // The offset puts the namespace's boot 30 s in the past, which needs real uptime well beyond 30
  // s; 200 s leaves a margin.
  if (up < 200) {
    GTEST_SKIP() << "the machine booted " << up << " s ago";
  }
  // For example, 1000 s of uptime gives -970, so the boot-time clock inside reads 30 s and the
  // two-minute-old locks predate that boot.
  const std::string offset = std::to_string(-static_cast<long>(up - 30));
  // A trivial command probes whether time namespaces can be made here at all.
  if (sh("unshare -T --boottime " + offset + " true").status != 0) {
    GTEST_SKIP() << "no time namespace here (needs root and Linux 5.6)";
  }
  makeRepository(root_);
  writeFile(root_ + "/first.txt", "changed\n");
  const std::string git = root_ + "/.git/";
  ASSERT_EQ(sh("cd '" + git +
               "' && for f in index.lock HEAD.lock refs/heads/main.lock; do "
               "echo x > $f; touch -d '2 minutes ago' $f; done")
                .status,
            0);
  Service::Options o = options();
  // Only the service runs under the shifted clock; the test's own touch dates stay real.
  o.launcher = {"/usr/bin/unshare", "-T", "--boottime", offset};
  Service service(o);
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
  Lines cycle = firstCycle(service.log());
  ASSERT_GE(cycle.size(), 3u);
  // The first two messages are the reference-lock removals, with no missing-index-lock error,
  // since index.lock existed and went without a line.
  std::vector<std::string> removed(cycle.begin(), cycle.begin() + 2);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (Lines{"Removed stale lock " + git + "HEAD.lock",
                            "Removed stale lock " + git + "refs/heads/main.lock"}));
  EXPECT_EQ(cycle[2], "Changes detected");  // the index lock went without a line, as ever
}

TEST_F(Cycle, ReportsAStaleLockDirectoryThatCannotBeRemovedAndGoesOn) {
  makeRepository(root_);
  writeFile(root_ + "/first.txt", "changed\n");
  // An hour old makes it stale, but the entry inside keeps a non-empty directory from being
  // removed.
  sh("mkdir -p '" + root_ + "/.git/index.lock/inside' && touch -d '1 hour ago' '" + root_ +
     "/.git/index.lock'");
  Service service(options());
  ASSERT_TRUE(service.waitForLog("Changes detected"));
  Lines cycle = firstCycle(service.log());
  EXPECT_EQ(cycle[0], "ERROR: Error removing index.lock: remove " + root_ +
                          "/.git/index.lock: directory not empty");
  // The failed removal does not end the cycle.
  EXPECT_EQ(cycle[1], "Changes detected");
}

TEST_F(Cycle, ReportsARootOutsideAnyRepositoryInEveryCycle) {
  // A plain directory, and the ceiling keeps Git from finding any repository above it.
  sh("mkdir '" + root_ + "'");
  Service service(options("10ms"));
  ASSERT_TRUE(service.waitForLog("Error executing doStatus", 2));
  EXPECT_EQ(firstCycle(service.log()),
            (Lines{lockMissing(),
                   "ERROR: Error executing doStatus code exit status 128 with out: fatal: not a "
                   "git repository (or any of the parent directories): .git"}));
  // Repeated status failures leave the service running.
  EXPECT_TRUE(service.running());
}

// A git that records every call ("directory|arg|arg|...") and answers as the test says: for a
// command named status, add, user.name, user.email or commit, it prints the file <name>.out and
// exits with the code in <name>.code when those exist.
class FakeGitCycle : public Cycle {
 protected:
  void SetUp() override {
    Cycle::SetUp();
    // root_ is a plain directory here; bin holds the fake git, and ctl holds its answers and its
    // record of calls.
    sh("mkdir -p '" + root_ + "' '" + (dir_ / "bin") + "' '" + (dir_ / "ctl") + "'");
    // For config calls the key, the second argument, names the answer files, so user.name and
    // user.email can be answered separately.
    writeScript(dir_ / "bin/git",
                "ctl='" + (dir_ / "ctl") +
                    "'\n"
                    "{ printf '%s' \"$PWD\"; printf '|%s' \"$@\"; echo; } >> \"$ctl/calls\"\n"
                    "name=$1; [ \"$1\" = config ] && name=$2\n"
                    "[ -f \"$ctl/$name.out\" ] && /bin/cat \"$ctl/$name.out\"\n"
                    "[ -f \"$ctl/$name.code\" ] && exit $(/bin/cat \"$ctl/$name.code\")\n"
                    "exit 0\n");
  }

  // A code file is written only for a nonzero code; without one the script exits 0.
  void answer(const std::string& name, const std::string& out, int code = 0) {
    writeFile(dir_ / ("ctl/" + name + ".out"), out);
    if (code != 0) {
      writeFile(dir_ / ("ctl/" + name + ".code"), std::to_string(code));
    }
  }

  Service::Options fakeOptions(const std::string& interval = "1h") {
    Service::Options o = options(interval);
    // The service looks Git up in bin, so it reaches the fake and not the system's Git.
    o.path = dir_ / "bin";
    return o;
  }

  // Splits the record at newlines; each record ends with the script's echo, so no empty last entry
  // is added.
  Lines calls() {
    Lines lines;
    std::string all = readFile(dir_ / "ctl/calls");
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      lines.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  // Matches the script's record for a call run in the root: the directory, then each argument
  // after a "|".
  std::string call(const std::string& args) { return root_ + "|" + args; }
};

TEST_F(FakeGitCycle, RunsOnlyTheStatusInACleanTree) {
  Service service(fakeOptions());
  ASSERT_TRUE(service.waitForLog("Nothing to commit"));
  // Status prints nothing, so no further command follows.
  EXPECT_EQ(calls(), (Lines{call("status|-s")}));
}

TEST_F(FakeGitCycle, RunsTheFiveCommandsInOrderWhenAnythingChanged) {
  answer("status", " ");  // a lone blank is a change
  answer("add", "");
  answer("commit", "[main 1234567] Update\n 1 file changed\n");
  // Config output never appears in the log below.
  answer("user.name", "ignored output\n");
  Service service(fakeOptions());
  ASSERT_TRUE(service.waitForLog("Changes committed: "));
  EXPECT_EQ(calls(),
            (Lines{call("status|-s"), call("add|."), call("config|user.name|system"),
                   call("config|user.email|system@example.com"), call("commit|-m|Update")}));
  EXPECT_EQ(firstCycle(service.log()),
            (Lines{lockMissing(), "Changes detected", "Changes added to index: ",
                   "Changes committed: [main 1234567] Update", " 1 file changed"}));
}

TEST_F(FakeGitCycle, EndsTheCycleWhenStagingFails) {
  answer("status", "?? a\n");
  // Exit code 1 from add; no config or commit call follows it.
  answer("add", "fatal: add failed\n", 1);
  Service service(fakeOptions());
  ASSERT_TRUE(service.waitForLog("Error executing doAddAll"));
  EXPECT_EQ(calls(), (Lines{call("status|-s"), call("add|.")}));
  EXPECT_EQ(firstCycle(service.log()),
            (Lines{lockMissing(), "Changes detected",
                   "ERROR: Error executing doAddAll with code exit status 1 and out: fatal: add "
                   "failed"}));
}

TEST_F(FakeGitCycle, CommitsAfterAFailedIdentity) {
  struct Case {
    std::string failing;
    int code;
    Lines identityCalls;
    std::string standardLine;
  };
  const Case cases[] = {
      {"user.name", 5, {"config|user.name|system"}, "Error executing setUsername: exit status 5"},
      {"user.email",
       6,
       {"config|user.name|system", "config|user.email|system@example.com"},
       "Error executing setEmail: exit status 6"},
  };
  for (const Case& c : cases) {
    // Clears the previous case's answers, call record and log.
    sh("rm -f '" + (dir_ / "ctl") + "'/* '" + (dir_ / "work/main.log") + "'");
    answer("status", " M a\n");
    // If user.name fails, user.email is never set; if user.email fails, user.name was already set.
    // Either way the commit still runs.
    answer(c.failing, "error: could not lock config file\n", c.code);
    answer("commit", "[main 1234567] Update\n");
    Service service(fakeOptions());
    ASSERT_TRUE(service.waitForLog("Changes committed: ")) << c.failing;

    Lines expected{call("status|-s"), call("add|.")};
    for (const std::string& args : c.identityCalls) {
      expected.push_back(call(args));
    }
    expected.push_back(call("commit|-m|Update"));
    EXPECT_EQ(calls(), expected) << c.failing;
    // Each identity failure gives two lines: a standard one naming the setter and an error line
    // with Git's output.
    EXPECT_EQ(firstCycle(service.log()),
              (Lines{lockMissing(), "Changes detected", "Changes added to index: ", c.standardLine,
                     "ERROR: Error setting identity with code exit status " +
                         std::to_string(c.code) + " and out: error: could not lock config file",
                     "Changes committed: [main 1234567] Update"}))
        << c.failing;
    // The identity line is a standard line: no error tag, not on standard error.
    EXPECT_EQ(countOf(service.stderr_(), c.standardLine), 0);
    // Stopped before the next case clears the files the service may still be using.
    service.stop();
  }
}

TEST_F(FakeGitCycle, StartsAgainFromTheLockAfterAFailedCommit) {
  answer("status", " M a\n");
  answer("commit", "", 1);
  // A 10ms interval lets the failed commit be followed by a second cycle.
  Service service(fakeOptions("10ms"));
  ASSERT_TRUE(service.waitForLog("Error executing doCommitAll", 2));
  service.stop();
  Lines cycle = firstCycle(service.log());
  EXPECT_EQ(cycle.back(), "ERROR: Error executing doCommitAll with code exit status 1 and out: ");
  // The empty output leaves "and out: " with its trailing blank in the log, followed by the line's
  // end.
  EXPECT_EQ(service.log().find("and out: \n") != std::string::npos, true);
  Lines all = calls();
  // A cycle that reaches the commit makes five calls, status, add, two config and commit, so the
  // second cycle's status is call 5 and its commit call 9.
  ASSERT_GE(all.size(), 10u);
  EXPECT_EQ(all[5], call("status|-s"));
  EXPECT_EQ(all[9], call("commit|-m|Update"));
  // The second cycle began with the lock removal again.
  Lines messages = logMessages(service.log());
  int seen = 0;
  // Every cycle start is checked to be followed by the lock removal, and at least two starts must
  // be seen.
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    if (messages[i].starts_with("Running at ")) {
      EXPECT_EQ(messages[i + 1], lockMissing());
      ++seen;
    }
  }
  EXPECT_GE(seen, 2);
}

TEST_F(FakeGitCycle, LogsGitOutputWithPercentSignsUnchanged) {
  answer("status", "?? 100%.txt\n");
  // Format verbs and a doubled percent sign must reach the log exactly as Git printed them.
  answer("add", "warning: %v %s %d %!x(MISSING) 100%%\n");
  answer("commit", "", 1);
  Service service(fakeOptions());
  ASSERT_TRUE(service.waitForLog("Error executing doCommitAll"));
  Lines cycle = firstCycle(service.log());
  // cycle[2] is the staging line, which carries add's output.
  EXPECT_EQ(cycle[2], "Changes added to index: warning: %v %s %d %!x(MISSING) 100%%");
}

TEST_F(FakeGitCycle, ReportsAMissingGitAndGoesOn) {
  Service::Options o = fakeOptions("10ms");
  // This directory is never created, so no git can be found on the path.
  o.path = dir_ / "empty";
  Service service(o);
  ASSERT_TRUE(service.waitForLog("Error executing doStatus", 2));
  EXPECT_EQ(firstCycle(service.log()),
            (Lines{lockMissing(),
                   "ERROR: Error executing doStatus code exec: \"git\": executable file not "
                   "found in $PATH with out: "}));
}

}  // namespace
