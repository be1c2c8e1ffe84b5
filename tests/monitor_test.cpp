// The file system monitor in the running service, with a real Watchman: each test runs its own
// Watchman (its TMPDIR is the test's folder, which holds Watchman's socket), ended with the
// test.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support.h"

namespace {

using namespace testing_support;

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "repo";
    sh("mkdir -p '" + (dir_ / "work") + "' '" + (dir_ / "tmp") + "' '" + (dir_ / "bin") + "'");
    makeRepository(root_);
    realWatchman_ = trimmed(sh("command -v watchman").out);
  }
  void TearDown() override {
    // The hook's Watchman keeps its pid beside its socket.
    sh("kill -KILL $(cat '" + (dir_ / "tmp") +
       "'/treekeeper-watchman-*/pid 2>/dev/null) 2>/dev/null");
  }

  Service::Options options(const std::string& interval = "100ms") {
    return {.workDir = dir_ / "work",
            .env = {"ROOT=" + root_, "SCAN_INTERVAL=" + interval, "FILE_MONITOR=watchman",
                    "TMPDIR=" + (dir_ / "tmp")},
            .path = (dir_ / "bin") + ":" + std::getenv("PATH")};
  }

  // Whether the tree is what HEAD holds, by Git's own look at every file. (A status that may
  // write the index would drop the monitor's token from it: Git without a monitor keeps none.)
  bool committed() const {
    return sh("cd '" + root_ +
              "' && git --no-optional-locks status --porcelain --untracked-files=all")
        .out.empty();
  }

  TempDir dir_;
  std::string root_;
  std::string realWatchman_;
};

TEST_F(Monitor, WithWatchmanEveryChangeIsCommitted) {
  ASSERT_FALSE(realWatchman_.empty()) << "watchman is not installed";
  Service service(options());
  ASSERT_TRUE(service.waitForLog("File monitor: Watchman, asked by ")) << service.log();
  ASSERT_TRUE(service.waitForLog("Nothing to commit", 2)) << service.log();
  // Creates, edits, deletes and renames of files and folders, deep paths among them; each is
  // committed whole, although Git no longer looks at every file.
  std::mt19937 random(27);
  const std::string changes[] = {
      "mkdir -p a/b/c/d/e/f && echo 1 > a/b/c/d/e/f/deep.txt",
      "echo 2 >> first.txt",
      "echo new > 'with space.txt'",
      "mv a/b/c a/b/moved",
      "rm -rf a",
      "mkdir -p x && for i in 1 2 3; do echo $i > x/$i.txt; done",
      "mv x y && echo 3 >> y/2.txt",
      "rm 'with space.txt' && echo again > first.txt",
  };
  for (int round = 0; round < 24; ++round) {
    const std::string& change = changes[random() % std::size(changes)];
    SCOPED_TRACE(change);
    sh("cd '" + root_ + "' && { " + change + "; } 2>/dev/null");
    // Nobody else commits: a clean tree is the service's commit of the change.
    ASSERT_TRUE(waitUntil([&] { return committed(); }, std::chrono::seconds(20)))
        << sh("cd '" + root_ + "' && git --no-optional-locks status --porcelain").out
        << service.log();
  }
  EXPECT_GE(countOf(service.log(), "Changes committed: "), 10);
  // Git kept the monitor's token in the index; nothing failed, nothing was missed.
  EXPECT_EQ(sh("grep -c FSMN '" + root_ + "/.git/index'").out, "1\n");
  EXPECT_EQ(countOf(service.log(), "File monitor failed"), 0) << service.log();
  EXPECT_EQ(countOf(service.log(), "File monitor missed"), 0) << service.log();
}

TEST_F(Monitor, AWatchmanThatFailsCostsOneLineAndNoChange) {
  // First a Watchman that answers with an error, then the real one again.
  writeScript(dir_ / "bin/watchman", "echo 'unable to talk to your watchman' >&2\nexit 1\n");
  Service service(options());
  ASSERT_TRUE(service.waitForLog("Nothing to commit", 3)) << service.log();
  writeFile(root_ + "/first.txt", "changed while Watchman fails\n");
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
  ASSERT_TRUE(service.waitForLog("Nothing to commit", 5));
  EXPECT_TRUE(committed());
  EXPECT_EQ(countOf(service.log(), "File monitor failed, Git looked at the whole tree itself: "), 1)
      << service.log();
  EXPECT_EQ(countOf(service.log(), "unable to talk to your watchman"), 1) << service.log();

  sh("ln -sf '" + realWatchman_ + "' '" + (dir_ / "bin/watchman") + "'");
  ASSERT_TRUE(service.waitForLog("File monitor answers again")) << service.log();
  writeFile(root_ + "/first.txt", "changed with Watchman back\n");
  ASSERT_TRUE(service.waitForLog("Changes committed: ", 2)) << service.log();
  EXPECT_TRUE(committed());
}

TEST_F(Monitor, WithoutWatchmanSaysSoOnceAndScansAsBefore) {
  // A PATH with Git but without Watchman.
  sh("ln -s \"$(command -v git)\" '" + (dir_ / "bin/git") + "'");
  Service::Options o = options();
  o.path = dir_ / "bin";
  Service service(o);
  ASSERT_TRUE(service.waitForLog("Nothing to commit", 3)) << service.log();
  writeFile(root_ + "/first.txt", "changed\n");
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
  EXPECT_EQ(countOf(service.log(),
                    "File monitor off: exec: \"watchman\": executable file not found in $PATH"),
            1)
      << service.log();
}

TEST_F(Monitor, AChangeTheMonitorMissedIsFoundByTheFullScanAndSaidOnce) {
  // A copy of the service beside a hook that answers "nothing changed" once it has a token of
  // its own: every change after the first cycle goes unseen by the monitor.
  const std::string own = dir_ / "own";
  sh("mkdir -p '" + own + "' && cp '" TREEKEEPER_BINARY_PATH "' '" + own + "/treekeeper'");
  writeScript(own + "/treekeeper-fsmonitor",
              "case $2 in\n  lie) printf 'lie\\0' ;;\n  *) printf 'lie\\0/\\0' ;;\nesac\n");
  Service::Options o = options();
  o.launcher = {"/bin/sh", "-c", "exec '" + own + "/treekeeper'"};
  {
    Service service(o);
    ASSERT_TRUE(service.waitForLog("Nothing to commit", 3)) << service.log();
    writeFile(root_ + "/first.txt", "unseen\n");
    const int quiet = countOf(service.log(), "Nothing to commit");
    ASSERT_TRUE(service.waitForLog("Nothing to commit", quiet + 3)) << service.log();
    EXPECT_FALSE(committed());  // the lie holds between the full scans
  }
  // The next start scans the whole tree: the change is committed and the miss said once.
  Service service(o);
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
  EXPECT_TRUE(committed());
  const std::vector<std::string> lines = logMessages(service.log());
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "ERROR: File monitor missed changes:  M first.txt"), 1)
      << service.log();
}

}  // namespace
