// The service under faults it meets when it runs unattended: console streams gone, a full
// disk, a root that disappears, no git at all, a git that hangs or dies. In each it keeps
// running, delivers every line some destination can take, and leaks no child or descriptor.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

const std::string kErrorTag = "\x1b[0;101mERROR:\x1b[0m ";

class Fault : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "repo";
    sh("mkdir -p '" + (dir_ / "work") + "' '" + (dir_ / "bin") + "'");
  }

  Service::Options options(const std::string& interval) {
    return {.workDir = dir_ / "work",
            .env = {"ROOT=" + root_, "SCAN_INTERVAL=" + interval,
                    "GIT_CEILING_DIRECTORIES=" + dir_.path()}};
  }

  // After a few cycles: still running, no zombie child, and the same descriptors as after the
  // first cycle.
  void expectHealthy(Service& service, const std::string& cycleEnd) {
    ASSERT_TRUE(service.waitForLog(cycleEnd, 1));
    const int descriptors = service.descriptorCount();
    ASSERT_TRUE(service.waitForLog(cycleEnd, 4));
    EXPECT_TRUE(service.running());
    EXPECT_EQ(service.zombieChildren(), 0);
    EXPECT_EQ(service.descriptorCount(), descriptors);
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(Fault, ConsoleStreamsGone) {
  makeRepository(root_);
  for (bool closed : {true, false}) {
    Service::Options o = options("10ms");
    o.closeStdout = closed;
    o.brokenStdout = !closed;
    Service service(o);
    expectHealthy(service, "Nothing to commit");
    // Standard lines still reach main.log; error lines also standard error.
    EXPECT_NE(service.log().find("Input args parsed as:\n"), std::string::npos);
    EXPECT_NE(service.stderr_().find(kErrorTag), std::string::npos);
    service.stop();
    sh("rm -f '" + (dir_ / "work/main.log") + "'");
  }
}

TEST_F(Fault, FullDiskUnderTheLogFile) {
  // A real full file system under the working directory: a small tmpfs, filled up before the
  // start (main.log itself takes no data block until its first line).
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  makeRepository(root_);
  const std::string work = dir_ / "work";
  ASSERT_EQ(sh("mount -t tmpfs -o size=64k tmpfs '" + work + "'").status, 0);
  struct Unmount {
    std::string dir;
    ~Unmount() { sh("umount -l '" + dir + "'"); }
  } unmount{work};
  sh("cat /dev/zero >'" + work + "/filler' 2>/dev/null");
  Service service(options("10ms"));
  ASSERT_TRUE(waitUntil([&] { return countOf(service.stdout_(), "Nothing to commit") >= 3; }));
  EXPECT_TRUE(service.running());
  // The log file refuses every line; the error lines still reach both console streams.
  const std::string lockLine = "Error removing index.lock: remove ";
  EXPECT_GE(countOf(service.stderr_(), kErrorTag), 3);
  EXPECT_GE(countOf(service.stdout_(), lockLine), 3);
  EXPECT_GE(countOf(service.stdout_(), "Running at "), 3);
}

TEST_F(Fault, RootRemovedAndPutBack) {
  makeRepository(root_);
  // The root is moved while the service sleeps between cycles: a Git moved away in the middle
  // of a command may leave its fresh lock behind, which the service rightly leaves alone.
  Service service(options("300ms"));
  ASSERT_TRUE(service.waitForLog("Nothing to commit"));
  ASSERT_EQ(sh("mv '" + root_ + "' '" + root_ + ".away'").status, 0);
  ASSERT_TRUE(service.waitForLog(
      "Error executing doStatus code chdir " + root_ + ": no such file or directory with out: \n",
      2));
  ASSERT_EQ(
      sh("mv '" + root_ + ".away' '" + root_ + "' && echo back > '" + root_ + "/back.txt'").status,
      0);
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
  EXPECT_EQ(sh("git -C '" + root_ + "' log -1 --format=%s").out, "Update\n");
  EXPECT_EQ(service.zombieChildren(), 0);
}

TEST_F(Fault, NoGitForAThousandCyclesBackToBack) {
  sh("mkdir -p '" + root_ + "'");
  Service::Options o = options("0");
  o.path = dir_ / "bin";  // empty
  Service service(o);
  const std::string cycleEnd = "executable file not found in $PATH with out: \n";
  ASSERT_TRUE(service.waitForLog(cycleEnd, 100));
  const int descriptors = service.descriptorCount();
  const long resident = service.residentKb();
  ASSERT_TRUE(service.waitForLog(cycleEnd, 1000));
  EXPECT_TRUE(service.running());
  EXPECT_EQ(service.descriptorCount(), descriptors);
#ifndef __SANITIZE_ADDRESS__
  // Flat: within a few pages of what it held after a hundred cycles. (AddressSanitizer keeps
  // freed memory in quarantine, so there the figure means nothing.)
  EXPECT_LE(service.residentKb(), resident + 64) << "from " << resident << " kB";
#else
  (void)resident;
#endif
}

TEST_F(Fault, InheritedSignalStateNeitherHidesGitsExitNorBlocksAStop) {
  // A wrapper that ignores SIGCHLD (no zombies for it), SIGTERM and SIGHUP and blocks SIGTERM
  // hands all of it down.
  makeRepository(root_);
  writeFile(root_ + "/first.txt", "changed\n");
  Service::Options o = options("1h");
  o.ignoredSignals = {SIGCHLD, SIGTERM, SIGHUP};
  o.blockSigterm = true;
  Service service(o);
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
  EXPECT_EQ(countOf(service.log(), "no child processes"), 0) << service.log();
  EXPECT_EQ(sh("git -C '" + root_ + "' log -1 --format=%s").out, "Update\n");
  // SIGHUP stays ignored, as nohup meant it; SIGTERM still stops the service.
  service.signal(SIGHUP);
  ASSERT_FALSE(waitUntil([&] { return !service.running(); }, std::chrono::milliseconds(300)));
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 128 + SIGTERM);
}

TEST_F(Fault, GitOutputThatDoesNotFitInMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  // 200 MB of output under a 64 MB address-space limit: the command fails with what could be
  // kept, and the next cycle runs.
  sh("mkdir -p '" + root_ + "'");
  writeScript(dir_ / "bin/git", "PATH=/usr/bin:/bin\nhead -c 200000000 /dev/zero | tr '\\0' x\n");
  Service::Options o = options("10ms");
  o.path = dir_ / "bin";
  o.addressSpaceLimit = 64 << 20;
  Service service(o);
  const std::string line =
      "Error executing doStatus code out of memory after 200 MB of output "
      "with out: " +
      std::string(65536, 'x') + "\n";
  ASSERT_TRUE(service.waitForLog(line, 2)) << service.log().substr(0, 2000);
  EXPECT_TRUE(service.running());
  EXPECT_EQ(service.zombieChildren(), 0);
}

TEST_F(Fault, GitThatHangsOrDies) {
  sh("mkdir -p '" + root_ + "'");
  struct Case {
    std::string script;
    std::string description;
  };
  const Case cases[] = {
      {"sleep 2; echo 'fatal: gave up'; exit 128", "exit status 128 with out: fatal: gave up\n"},
      {"kill -KILL $$", "signal: killed with out: \n"},
      {"echo partial; kill -SEGV $$", "signal: segmentation fault with out: partial\n"},
  };
  for (const Case& c : cases) {
    writeScript(dir_ / "bin/git", "PATH=/usr/bin:/bin\n" + c.script + "\n");
    Service::Options o = options("10ms");
    o.path = dir_ / "bin";
    Service service(o);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.waitForLog("Error executing doStatus code " + c.description, 2))
        << service.log();
    if (c.script.starts_with("sleep")) {
      // Two cycles, each waiting for its git to the end.
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    }
    EXPECT_TRUE(service.running());
    EXPECT_EQ(service.zombieChildren(), 0);
    service.stop();
    sh("rm -f '" + (dir_ / "work/main.log") + "'");
  }
}

}  // namespace
