/*
 * Tests the Git command runner and two platform helpers. doStatus, doAddAll, doCommit, setUsername
 * and setEmail run git in the directory named by the shared ROOT and return a commandResult: out
 * holds everything the child wrote, and err describes any failure. Most Runner tests put a fake
 * git script alone on PATH and read back what it printed. The fixture saves PATH in SetUp and
 * restores it in TearDown, because fakeGit and several tests overwrite it. GatherWrite and
 * ExitStatus test platform::writeAll and platform::exitStatusText directly, with no fixture.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support.h"
#include "sync/git.h"

namespace {

using namespace testing_support;

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    // Like the service, the test ignores SIGPIPE; children must not inherit that.
    signal(SIGPIPE, SIG_IGN);
    // Kept so TearDown can put PATH back after fakeGit or a test has replaced it.
    savedPath_ = std::getenv("PATH");
    // ROOT is read by every do* call; it is reset each test because some tests point it at a
    // missing path or a plain file.
    ROOT = dir_ / "repo";
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  // Puts a fake git with the given script body alone on PATH; the script itself finds the
  // system's tools.
  void fakeGit(const std::string& body) {
    // ROOT must exist, or the runner's chdir fails before the fake git ever runs.
    sh("mkdir -p '" + (dir_ / "bin") + "' '" + ROOT + "'");
    // The script resets PATH for its own tools, while the runner's lookup sees only the bin
    // directory.
    writeScript(dir_ / "bin/git", "PATH=/usr/bin:/bin\n" + body);
    setenv("PATH", (dir_ / "bin").c_str(), 1);
  }

  TempDir dir_;
  std::string savedPath_;
};

// The identity in the log comes from setUsername and setEmail writing local config, which
// overrides the tester identity that makeRepository set.
TEST_F(Runner, RunsRealGitInTheRoot) {
  makeRepository(ROOT);
  commandResult clean = doStatus();
  EXPECT_FALSE(clean.err) << clean.err.description();
  EXPECT_EQ(clean.out, "");

  writeFile(ROOT + "/new.txt", "new\n");
  writeFile(ROOT + "/first.txt", "changed\n");
  commandResult dirty = doStatus();
  EXPECT_FALSE(dirty.err);
  EXPECT_EQ(dirty.out, " M first.txt\n?? new.txt\n");

  EXPECT_FALSE(doAddAll().err);
  EXPECT_FALSE(setUsername().err);
  EXPECT_FALSE(setEmail().err);
  commandResult committed = doCommit();
  EXPECT_FALSE(committed.err) << committed.out;
  // The check looks only for the summary line's tail, since the branch and hash before "]" vary.
  EXPECT_NE(committed.out.view().find("] Update\n"), std::string::npos) << committed.out;

  Shell log = sh("git -C '" + ROOT + "' log -1 --format='%an <%ae>|%cn <%ce>|%s'");
  EXPECT_EQ(log.out, "system <system@example.com>|system <system@example.com>|Update\n");
  EXPECT_EQ(sh("git -C '" + ROOT + "' config --local user.email").out, "system@example.com\n");
  EXPECT_EQ(doStatus().out, "");
}

TEST_F(Runner, PassesExactlyTheFiveArgumentVectors) {
  // Each argument is printed followed by '|', then the working directory, so one string shows both
  // the argument vector and that the child ran in ROOT.
  fakeGit("printf '%s|' \"$@\"; pwd\n");
  const std::string where = ROOT + "\n";
  EXPECT_EQ(doStatus().out, "status|-s|" + where);
  EXPECT_EQ(doAddAll().out, "add|.|" + where);
  EXPECT_EQ(doCommit().out, "commit|-m|Update|" + where);
  EXPECT_EQ(setUsername().out, "config|user.name|system|" + where);
  EXPECT_EQ(setEmail().out, "config|user.email|system@example.com|" + where);
}

TEST_F(Runner, ReportsExitCodesAndKeepsTheOutput) {
  // 255 checks that the whole exit byte is reported, not a sign-extended value.
  const std::pair<int, std::string> cases[] = {{3, "exit status 3"}, {255, "exit status 255"}};
  for (const auto& [code, description] : cases) {
    fakeGit("echo 'fatal: something'; exit " + std::to_string(code) + "\n");
    commandResult r = doStatus();
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.description(), description);
    EXPECT_EQ(r.out, "fatal: something\n");
  }
  // $$ is the script's own shell, so the fake git ends by that signal and not by an exit code.
  fakeGit("kill -KILL $$\n");
  EXPECT_EQ(doStatus().err.description(), "signal: killed");
  fakeGit("kill -TERM $$\n");
  EXPECT_EQ(doStatus().err.description(), "signal: terminated");
}

TEST(GatherWrite, HandsOnEveryPieceInOrderPastIovMaxAndPartialWrites) {
  // More pieces than one writev takes, and more bytes than a pipe holds, so the system takes
  // the block in parts.
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    // Every seventh piece is empty and piece i is otherwise i bytes long, so the total is
    // 4,498,500 minus 642,642, which is 3,855,858 bytes, far more than a pipe buffers.
    texts.push_back(std::string(static_cast<size_t>(i % 7 == 0 ? 0 : i), 'a' + i % 26));
    expected += texts.back();
  }
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  // The reader drains the pipe concurrently; without it writeAll would block once the pipe filled.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<size_t>(n));
    }
  });
  platform::WriteResult r = platform::writeAll(fds[1], pieces, "pipe");
  // Closing the write end gives the reader end of file, so this must come before join or join
  // would never return.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_FALSE(r.err) << r.err.description();
  EXPECT_EQ(r.taken, expected.size());
  EXPECT_TRUE(received == expected);
}

TEST(ExitStatus, IsDecimalBelow65536AndHexAbove) {
  EXPECT_EQ(platform::exitStatusText(1), "exit status 1");
  EXPECT_EQ(platform::exitStatusText(65535), "exit status 65535");
  EXPECT_EQ(platform::exitStatusText(65536), "exit status 0x10000");
  // Values of 65536 and above are printed in lowercase hex.
  EXPECT_EQ(platform::exitStatusText(0xC0000005u), "exit status 0xc0000005");
}

TEST_F(Runner, CollectsBothStreamsInWritingOrder) {
  // The expected interleaving holds only if both streams reach one shared destination.
  fakeGit("for i in 1 2 3; do echo out$i; echo err$i >&2; done\n");
  commandResult r = doStatus();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "out1\nerr1\nout2\nerr2\nout3\nerr3\n");
}

TEST_F(Runner, WaitsForEveryHolderOfTheOutputStream) {
  // The child exits at once; a process it started keeps the stream for a moment longer.
  fakeGit("(sleep 1; echo late) &\necho early\n");
  commandResult r = doStatus();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "early\nlate\n");
}

TEST_F(Runner, GivesTheChildNoInputOnlyThreeDescriptorsAndDefaultSignals) {
  // read returns 1 because the child's standard input gives no data.
  fakeGit("read line; echo \"read=$?\"\n");
  EXPECT_EQ(doStatus().out, "read=1\n");

  // ls reads the directory through one descriptor of its own, 3.
  fakeGit("exec ls /proc/self/fd\n");
  // Any descriptor leaked from the test process would show up as an extra number here.
  EXPECT_EQ(doStatus().out, "0\n1\n2\n3\n");

  // No signal blocked, and none of the ordinary signals (1 to 31, SIGPIPE among them)
  // ignored. glibc's spawn leaves its own two internal real-time signals ignored; programs
  // built on glibc set those up themselves.
  fakeGit("exec grep -E '^Sig(Blk|Ign)' /proc/self/status\n");
  std::string masks = doStatus().out.str();
  // Each line is "SigXxx:\t" (8 bytes), 16 hex digits and a newline, 25 bytes, so two lines make
  // 50.
  ASSERT_EQ(masks.size(), 50u) << masks;
  EXPECT_EQ(masks.substr(0, 25), "SigBlk:\t0000000000000000\n");
  // 33 is the 25 bytes of the SigBlk line plus the 8 bytes of "SigIgn:\t".
  uint64_t ignored = std::stoull(masks.substr(33, 16), nullptr, 16);
  // The mask 0x7FFFFFFF covers bits 0 to 30, that is signals 1 to 31.
  EXPECT_EQ(ignored & 0x7FFFFFFFu, 0u) << masks;  // signal n is bit n-1
}

TEST_F(Runner, FindsGitOnlyThroughAnAbsoluteSearchPathEntry) {
  sh("mkdir -p '" + (dir_ / "cwd/bin") + "' '" + (dir_ / "other") + "' '" + ROOT + "'");
  writeScript(dir_ / "cwd/bin/git", "echo \"$0\"\n");
  writeScript(dir_ / "cwd/git", "echo \"$0\"\n");
  // The test changes into cwd so that relative PATH entries would resolve to the git scripts
  // placed there; the old directory is restored at the end.
  const std::string home = std::filesystem::current_path();
  ASSERT_EQ(chdir((dir_ / "cwd").c_str()), 0);
  const std::string notFound = "exec: \"git\": executable file not found in $PATH";
  const std::string refused =
      "exec: \"git\": cannot run executable found relative to current directory";

  struct Case {
    std::string path;
    std::string description;  // empty: started
    std::string out;
  };
  const Case cases[] = {
      {"bin", refused, ""},
      {":" + (dir_ / "other"), refused, ""},  // an empty entry is the current directory
      {".", refused, ""},
      {"bin:" + (dir_ / "other"), refused, ""},
      {"bin:" + (dir_ / "cwd/bin"), "", (dir_ / "cwd/bin/git") + "\n"},
      {(dir_ / "other") + ":" + (dir_ / "cwd/bin"), "", (dir_ / "cwd/bin/git") + "\n"},
      {dir_ / "other", notFound, ""},
      {"", notFound, ""},
  };
  // Only an absolute entry that holds git starts it; any relative or empty entry met before that
  // is refused, even when a later entry would succeed.
  for (const Case& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    commandResult r = doStatus();
    EXPECT_EQ(r.err.description(), c.description) << "PATH=" << c.path;
    EXPECT_EQ(r.out, c.out) << "PATH=" << c.path;
  }
  // With PATH unset, git is reported as not found, even though cwd holds a git script.
  unsetenv("PATH");
  EXPECT_EQ(doStatus().err.description(), notFound);
  ASSERT_EQ(chdir(home.c_str()), 0);
}

// a/git is a directory and b/git has no execute bit, so the search must pass both and run c/git.
TEST_F(Runner, SkipsDirectoriesAndFilesThatCannotBeRun) {
  sh("mkdir -p '" + (dir_ / "a/git") + "' '" + (dir_ / "b") + "' '" + (dir_ / "c") + "' '" + ROOT +
     "'");
  writeFile(dir_ / "b/git", "#!/bin/sh\necho b\n");  // no execute bit
  writeScript(dir_ / "c/git", "echo c\n");
  setenv("PATH", ((dir_ / "a") + ":" + (dir_ / "b") + ":" + (dir_ / "c")).c_str(), 1);
  EXPECT_EQ(doStatus().out, "c\n");
}

TEST_F(Runner, ReportsARootThatIsMissingOrNotADirectory) {
  fakeGit("echo ran\n");
  // The missing parent directory makes the runner's own chdir fail before any child starts.
  ROOT = dir_ / "missing/repo";
  commandResult missing = doStatus();
  EXPECT_EQ(missing.err.description(), "chdir " + ROOT + ": no such file or directory");
  EXPECT_EQ(missing.out, "");

  writeFile(dir_ / "file", "x");
  ROOT = dir_ / "file";
  commandResult file = doStatus();
  // A plain file as ROOT is reported as an exec failure of the found git, with "not a directory".
  EXPECT_EQ(file.err.description(), "fork/exec " + (dir_ / "bin/git") + ": not a directory");
  EXPECT_EQ(file.out, "");
}

TEST_F(Runner, DeliversLargeOutputWhole) {
  fakeGit("head -c 40000000 /dev/zero | tr '\\0' x; echo end >&2\n");
  commandResult r = doStatus();
  EXPECT_FALSE(r.err);
  // 40,000,000 bytes of x followed by the four bytes of "end\n".
  ASSERT_EQ(r.out.size(), 40000004u);
  EXPECT_EQ(r.out.view().find_first_not_of('x'), 40000000u);
  EXPECT_EQ(r.out.view().substr(40000000), "end\n");
}

TEST_F(Runner, LeavesNoDescriptorOrZombieBehind) {
  // One script covers success (status), a nonzero exit (add) and death by signal (commit).
  fakeGit("case \"$1\" in status) echo changed ;; add) exit 1 ;; commit) kill -9 $$ ;; esac\n");
  writeFile(dir_ / "file", "x");
  // Counted once before the loop, so any path that left a pipe end open would grow the count over
  // the 100 rounds.
  const int before = openDescriptorCount();
  for (int i = 0; i < 100; ++i) {
    ROOT = dir_ / "repo";
    EXPECT_EQ(doStatus().out, "changed\n");
    EXPECT_TRUE(doAddAll().err);
    EXPECT_TRUE(doCommit().err);
    ROOT = dir_ / "missing";
    EXPECT_TRUE(doStatus().err);
    ROOT = dir_ / "file";
    EXPECT_TRUE(doStatus().err);
  }
  // A PATH with no git adds the not-found path to the cases checked for leaks.
  setenv("PATH", (dir_ / "nowhere").c_str(), 1);
  EXPECT_TRUE(doStatus().err);
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_FALSE(hasZombieChild());
}

}  // namespace
