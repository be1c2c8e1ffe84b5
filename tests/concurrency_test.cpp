// The service beside other Git processes on the same repository: a second service, a person
// committing in a loop, a person whose commit waits in an editor. Whatever the timing, the
// repository stays whole and every failed Git command of the others failed only for one of
// Git's own reasons to try again. Each case runs for about 20 seconds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

constexpr int kSeconds = 20;

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "repo";
    makeRepository(root_);
  }

  Service::Options options(const std::string& work, const std::string& interval) {
    sh("mkdir -p '" + (dir_ / work) + "'");
    return {.workDir = dir_ / work,
            .env = {"ROOT=" + root_, "SCAN_INTERVAL=" + interval,
                    "GIT_CEILING_DIRECTORIES=" + dir_.path()}};
  }

  // Runs a bash script in the repository for kSeconds; $end is when it should stop.
  Shell person(const std::string& script) {
    // bash's SECONDS counts from the start of that shell.
    return sh("cd '" + root_ + "' && end=" + std::to_string(kSeconds) + " bash -c '" + script +
              "'");
  }

  // The repository is whole: Git reads its index and every object.
  void expectWhole() {
    Shell status = sh("git -C '" + root_ + "' status --porcelain");
    EXPECT_EQ(status.status, 0) << status.out;
    Shell fsck = sh("git -C '" + root_ + "' fsck --full --no-dangling");
    EXPECT_EQ(fsck.status, 0) << fsck.out;
  }

  // Fails for every logged Git failure that a damaged index or repository would explain.
  void expectNoDamageIn(const std::string& log) {
    // Also a lock taken from under a Git that was writing the index.
    for (const char* damage :
         {"smaller than expected", "index file corrupt", "bad signature", "bad index file",
          "unable to read", "corrupt", "unable to write new_index file"}) {
      EXPECT_EQ(countOf(log, damage), 0) << damage << "\n" << log;
    }
  }

  // The failures a person's loop wrote (blocks ended by a line "--"): each must be one of
  // Git's own reasons to try again, or the service having committed the change first.
  void expectOnlyRetryReasons(const std::string& failures) {
    std::istringstream in(failures);
    std::string block, line;
    while (std::getline(in, line)) {
      if (line != "--") {
        block += line + "\n";
        continue;
      }
      const bool lockHeld = block.find("index.lock': File exists") != std::string::npos;
      const bool headMoved = block.find("cannot lock ref 'HEAD': is at ") != std::string::npos &&
                             block.find(" but expected ") != std::string::npos;
      const bool alreadyCommitted = block.find("nothing to commit") != std::string::npos ||
                                    block.find("no changes added to commit") != std::string::npos;
      EXPECT_TRUE(lockHeld || headMoved || alreadyCommitted) << block;
      block.clear();
    }
  }

  // After a person's loop (which prints how many of its commits succeeded) beside `service`:
  // the repository is whole, nothing was damaged, and the person's failures were only Git's
  // reasons to try again. Returns the person's commits.
  int expectSafeAfter(Service& service, const Shell& loop) {
    EXPECT_EQ(loop.status, 0) << loop.out;
    service.stop();
    expectWhole();
    expectNoDamageIn(service.log());
    expectOnlyRetryReasons(readFile(dir_ / "failures"));
    const int personal = std::atoi(loop.out.c_str());
    EXPECT_GT(personal, 0);
    return personal;
  }

  int commitsWithMessage(const std::string& pattern) {
    return std::stoi(sh("git -C '" + root_ + "' log --format=%s | grep -cx '" + pattern + "'").out);
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(Concurrency, TwoServicesAndAWriter) {
  Service first(options("work1", "0"));
  Service second(options("work2", "0"));
  Shell writer = person(
      "i=0; while [ $SECONDS -lt $end ]; do echo $i > file$((i % 5)).txt; i=$((i+1)); "
      "sleep 0.02; done");
  ASSERT_EQ(writer.status, 0) << writer.out;
  first.stop();
  second.stop();
  expectWhole();
  expectNoDamageIn(first.log());
  expectNoDamageIn(second.log());
  EXPECT_GT(commitsWithMessage("Update"), 0);
  // Each met the other's lock and left it.
  EXPECT_GT(countOf(first.log() + second.log(), "lock younger than 10m, left in place"), 0);
}

TEST_F(Concurrency, APersonCommittingInALoop) {
  Service service(options("work", "0"));
  Shell loop = person(
      "n=0; ok=0; while [ $SECONDS -lt $end ]; do n=$((n+1)); echo $n > first.txt; "
      "if out=$(git commit -qam \"person $n\" 2>&1); then ok=$((ok+1)); "
      "else printf \"%s\\n--\\n\" \"$out\" >> ../failures; fi; done; echo $ok");
  const int personal = expectSafeAfter(service, loop);
  // Every commit the person made is in the history (their messages are all different).
  EXPECT_EQ(commitsWithMessage("person [0-9]*"), personal);
}

TEST_F(Concurrency, APersonWhoseCommitWaitsInTheEditor) {
  Service service(options("work", "1s"));
  // The person edits, commits with an editor that takes 4 s, and tries again when Git says
  // that a lock is held.
  Shell loop = person(
      "export GIT_EDITOR=\"sleep 4; echo msg >\"; n=0; ok=0; "
      "while [ $SECONDS -lt $end ]; do n=$((n+1)); echo edit $n > first.txt; "
      "while :; do if out=$(git commit -qa 2>&1); then ok=$((ok+1)); break; fi; "
      "printf \"%s\\n--\\n\" \"$out\" >> ../failures; "
      "case $out in *\"File exists\"*) sleep 0.1 ;; *) break ;; esac; done; done; echo $ok");
  const int personal = expectSafeAfter(service, loop);
  EXPECT_EQ(commitsWithMessage("msg"), personal);
  // The service saw the person's lock during the editor session and left it.
  EXPECT_GT(countOf(service.log(), "lock younger than 10m, left in place"), 0);
}

}  // namespace
