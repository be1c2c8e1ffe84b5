// The file system monitor hook (treekeeper-fsmonitor) under real Git and a real Watchman daemon
// of each test's own: Git's status with the hook must equal its status from a full scan, however
// the tree changes and whatever becomes of Watchman.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const std::string kHook = FSMONITOR_BINARY_PATH;

std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

// A repository, and a Watchman daemon whose socket and state live in the test's own folder
// (TMPDIR): it starts when the hook first asks for it and is shut down at the end.
class FsmonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { makeRepository(repo_); }

  void TearDown() override {
    const pid_t pid = daemonPid();
    if (pid > 0) {
      kill(pid, SIGCONT);  // in case a test left it stopped
    }
    sh(environment() + "timeout 20 watchman --no-spawn --sockname=" + stateDir() +
       "/sock shutdown-server");
    if (pid > 0 && !waitUntil([&] { return !daemonAlive(pid); }, std::chrono::seconds(10))) {
      kill(pid, SIGKILL);
    }
  }

  // The environment every command of the test runs with: no configuration of the user's or
  // the system's, and this test's Watchman.
  std::string environment(const std::string& extra = "") const {
    return "env -u WATCHMAN_SOCK -u WATCHMAN_CONFIG_FILE -u TREEKEEPER_MONITOR_TIMEOUT TMPDIR=" +
           quote(dir_.path()) + " HOME=" + quote(dir_.path()) +
           " GIT_CONFIG_NOSYSTEM=1 TREEKEEPER_MONITOR_REPORT=" + quote(report_) + " " + extra + " ";
  }

  // Status as the service would see it with the hook, standard error included.
  Shell hookedStatus(const std::string& extra = "", const std::string& hook = kHook,
                     const std::string& options = "") const {
    return sh("cd " + quote(repo_) + " && " + environment(extra) + "git -c core.fsmonitor=" +
              quote(hook) + " -c core.untrackedCache=true status --porcelain " + options);
  }

  // Status from a full scan, which leaves the index (and the hook's token in it) alone.
  std::string fullStatus(const std::string& options = "") const {
    return sh("cd " + quote(repo_) + " && " + environment() +
              "git --no-optional-locks -c core.untrackedCache=false status --porcelain " + options)
        .out;
  }

  // Git's untracked cache (2.39) keeps showing an untracked folder after the last file in it
  // left, with or without a monitor: the folder's parent did not change, so its cached list
  // is trusted. Such entries of a status -z are taken out; nothing else is.
  std::string withoutEmptyFolders(const std::string& status) const {
    std::string kept;
    for (size_t start = 0, end; (end = status.find('\0', start)) != std::string::npos;
         start = end + 1) {
      const std::string entry = status.substr(start, end + 1 - start);
      if (entry.rfind("?? ", 0) == 0 && entry.size() > 5 && entry[entry.size() - 2] == '/') {
        const fs::path folder = fs::path(repo_) / entry.substr(3, entry.size() - 5);
        bool empty = fs::is_directory(folder);
        for (auto it = fs::recursive_directory_iterator(folder); empty && it != fs::end(it); ++it) {
          empty = it->is_directory();
        }
        if (empty) {
          continue;
        }
      }
      kept += entry;
    }
    return kept;
  }

  // Where the hook keeps its Watchman's socket, state, log and pid: in TMPDIR.
  std::string stateDir() const {
    return dir_ / ("treekeeper-watchman-" + std::to_string(geteuid()));
  }

  pid_t daemonPid() const {
    const std::string text = readFile(stateDir() + "/pid");
    return text.empty() ? -1 : static_cast<pid_t>(std::atol(text.c_str()));
  }

  static bool daemonAlive(pid_t pid) {
    return readFile("/proc/" + std::to_string(pid) + "/cmdline").find("watchman") !=
           std::string::npos;
  }

  void shutdownWatchman() const {
    const pid_t pid = daemonPid();
    sh(environment() + "watchman --no-spawn --sockname=" + stateDir() + "/sock shutdown-server");
    ASSERT_TRUE(waitUntil([&] { return pid <= 0 || !daemonAlive(pid); }));
  }

  void killWatchman() const {
    const pid_t pid = daemonPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !daemonAlive(pid); }));
  }

  // Runs the hook itself in the top of the work tree: its standard output, standard error and
  // exit status.
  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  Run runHook(const std::string& args, const std::string& extra = "") const {
    const Shell shell = sh("cd " + quote(repo_) + " && " + environment(extra) + quote(kHook) + " " +
                           args + " >" + quote(dir_ / "out") + " 2>" + quote(dir_ / "err"));
    return {shell.status, readFile(dir_ / "out"), readFile(dir_ / "err")};
  }

  TempDir dir_;
  std::string repo_ = dir_ / "repo";
  std::string report_ = dir_ / "report";
};

// Random changes to a tree of a few hundred files in deep folders.
class TreeChanger {
 public:
  TreeChanger(std::string root, uint32_t seed) : root_(std::move(root)), random_(seed) {}

  void populate(int files) {
    for (int i = 0; i < files; ++i) {
      createFile();
    }
  }

  void change(int count) {
    for (int i = 0; i < count; ++i) {
      const int pick = below(100);
      if (pick < 25) {
        createFile();
      } else if (pick < 50) {
        editFile();
      } else if (pick < 62) {
        removeFile();
      } else if (pick < 74) {
        moveFile();
      } else if (pick < 82) {
        moveFolder();
      } else if (pick < 86) {
        removeFolder();
      } else if (pick < 92) {
        toggleMode();
      } else if (pick < 96) {
        fileToFolder();
      } else {
        writeIgnored();
      }
    }
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string name() {
    static const char* const kStems[] = {"a",           "b",     "notes", "src",    "with space",
                                         "caf\xc3\xa9", "x.txt", "deep",  "raw\xff"};
    return std::string(kStems[below(9)]) + std::to_string(below(50));
  }

  std::vector<fs::path> entries(bool folders) {
    std::vector<fs::path> found;
    if (folders) {
      found.push_back(root_);
    }
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::end(it); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink()) {
        continue;
      }
      if (it->is_directory() == folders) {
        found.push_back(it->path());
      }
    }
    return found;
  }

  fs::path any(bool folders) {
    std::vector<fs::path> found = entries(folders);
    return found.empty() ? fs::path() : found[static_cast<size_t>(below(int(found.size())))];
  }

  fs::path newFolder() {
    fs::path folder = any(true);
    for (int depth = below(3); depth > 0; --depth) {
      folder /= name();
    }
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
  }

  void createFile() {
    const fs::path file = newFolder() / name();
    if (!fs::exists(file)) {
      writeFile(file, "content " + std::to_string(below(1000000)) + "\n");
    }
  }

  void editFile() {
    const fs::path file = any(false);
    if (file.empty()) {
      return;
    }
    // Sometimes the same size, so that only the time and the bytes tell.
    std::string text = readFile(file);
    if (below(2) == 0 && !text.empty()) {
      text[0] = static_cast<char>('a' + below(26));
    } else {
      text += "more\n";
    }
    writeFile(file, text);
  }

  void removeFile() {
    const fs::path file = any(false);
    if (!file.empty()) {
      fs::remove(file);
    }
  }

  void moveFile() {
    const fs::path file = any(false);
    const fs::path target = newFolder() / name();
    std::error_code ignored;
    if (!file.empty() && !fs::exists(target)) {
      fs::rename(file, target, ignored);
    }
  }

  void moveFolder() {
    const fs::path folder = any(true);
    const fs::path parent = any(true);
    if (folder == root_ || parent.native().rfind(folder.native(), 0) == 0) {
      return;  // not the root, nor into itself
    }
    const fs::path target = parent / name();
    std::error_code ignored;
    if (!fs::exists(target)) {
      fs::rename(folder, target, ignored);
    }
  }

  void removeFolder() {
    const fs::path folder = any(true);
    if (folder != root_ && below(2) == 0) {
      fs::remove_all(folder);
    }
  }

  void toggleMode() {
    const fs::path file = any(false);
    if (!file.empty()) {
      const bool executable =
          (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
      fs::permissions(file, fs::perms::owner_exec,
                      executable ? fs::perm_options::remove : fs::perm_options::add);
    }
  }

  // A file replaced by a folder of the same name with a file in it.
  void fileToFolder() {
    const fs::path file = any(false);
    if (!file.empty()) {
      fs::remove(file);
      fs::create_directory(file);
      writeFile(file / name(), "inside\n");
    }
  }

  void writeIgnored() { writeFile(newFolder() / (name() + ".log"), "ignored\n"); }

  fs::path root_;
  std::mt19937 random_;
};

TEST_F(FsmonitorTest, StatusWithTheHookEqualsAFullScanThroughRandomChangesAndRestarts) {
  constexpr uint32_t kSeed = 20261215;
  constexpr int kRounds = 150;
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  TreeChanger tree(repo_, kSeed);
  writeFile(repo_ + "/.gitignore", "*.log\n");
  tree.populate(300);
  ASSERT_EQ(sh("cd " + quote(repo_) + " && " + environment() + "sh -c " +
               quote("git add -A && git commit -q -m start && git status --porcelain"))
                .out,
            "");
  // A hook that keeps each answer in a file of its own, so that the test knows the answers
  // were mostly lists rather than "/".
  const std::string answers = dir_ / "answers";
  fs::create_directory(answers);
  const std::string noting = dir_ / "noting-hook";
  writeScript(noting, quote(kHook) + " \"$@\" >" + quote(answers) + "/$$; rc=$?\ncat " +
                          quote(answers) + "/$$\nexit $rc\n");

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    switch (round % 30) {
      case 8:
        shutdownWatchman();
        break;
      case 15:
        killWatchman();
        break;
      default:
        break;
    }
    tree.change(1 + round % 5);
    if (round % 30 == 22) {
      killWatchman();  // and changes while none runs
      tree.change(3);
    } else if (round % 30 == 27) {
      shutdownWatchman();
      tree.change(3);
    } else if (round % 3 == 0) {
      // A change right after Git took its answer.
      hookedStatus("", noting);
      tree.change(1);
    }
    const Shell hooked = hookedStatus("", noting, "-z");
    ASSERT_EQ(hooked.status, 0) << hooked.out;
    ASSERT_EQ(withoutEmptyFolders(hooked.out), fullStatus("-z"));
    if (round % 20 == 19) {
      // What the service does when something changed.
      // Both commands ask this test's Watchman: the environment is the whole chain's.
      const std::string hooked =
          "git -c core.fsmonitor=" + quote(noting) + " -c core.untrackedCache=true ";
      ASSERT_EQ(sh("cd " + quote(repo_) + " && " + environment() + "sh -c " +
                   quote(hooked + "add . && " + hooked + "commit -q -m Update"))
                    .status,
                0);
    }
  }
  EXPECT_FALSE(fs::exists(report_)) << readFile(report_);
  int lists = 0;
  int failures = 0;
  for (const auto& file : fs::directory_iterator(answers)) {
    const std::string answer = readFile(file.path());
    const size_t nul = answer.find('\0');
    failures += nul == std::string::npos;
    lists += nul != std::string::npos && answer.compare(nul + 1, 2, std::string("/\0", 2)) != 0;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(lists, kRounds / 2);
}

TEST_F(FsmonitorTest, AFailingWatchmanLeavesGitsStatusRightAndOneLineInTheReport) {
  // Git with nothing else on its PATH.
  const std::string gitOnly = dir_ / "git-only";
  fs::create_directory(gitOnly);
  const std::string git = sh("command -v git").out;
  fs::create_symlink(git.substr(0, git.find('\n')), gitOnly + "/git");
  const std::string fakes = dir_ / "fakes";
  fs::create_directory(fakes);
  const std::string config = dir_ / "watchman.json";
  writeFile(config, R"({"root_restrict_files": [".watchmanconfig"], "enforce_root_files": true})");

  // A TMPDIR where the hook's folder for Watchman lies open to everyone, as someone else may
  // have made it first in a shared /tmp.
  const std::string open = dir_ / "open";
  fs::create_directories(open + "/treekeeper-watchman-" + std::to_string(geteuid()));
  fs::permissions(open + "/treekeeper-watchman-" + std::to_string(geteuid()), fs::perms::all);

  struct Case {
    std::string name;
    std::string env;          // added to the status command's environment
    std::string fake;         // the body of a fake watchman script first on PATH
    bool restart = false;     // a daemon of its own for the case (it reads its configuration)
    bool stopDaemon = false;  // SIGSTOP the running daemon for the case
    std::string reason;       // what the report line holds
  };
  const std::vector<Case> cases = {
      {"missing", "PATH=" + gitOnly, "", false, false,
       "watchman: exec: \"watchman\": executable file not found in $PATH"},
      {"garbage", "", "echo garbage\n", false, false, "watchman: unreadable answer: not BSER"},
      {"exit 1", "", "echo 'no watchman today' >&2\nexit 1\n", false, false,
       "watchman: exit status 1: no watchman today"},
      {"error answer", "WATCHMAN_CONFIG_FILE=" + config, "", true, false,
       "prevent watching this path"},
      {"stopped daemon", "TREEKEEPER_MONITOR_TIMEOUT=2", "", false, true,
       "watchman: timed out after 2 s"},
      {"a folder for Watchman open to others", "TMPDIR=" + open, "", false, false,
       "treekeeper-watchman-" + std::to_string(geteuid()) + ": not a folder of this user's alone"},
  };
  hookedStatus();  // Git's first call gives the hook no token
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string env = c.env;
    if (!c.fake.empty()) {
      const std::string bin = fakes + "/" + std::to_string(i);
      fs::create_directory(bin);
      writeScript(bin + "/watchman", c.fake);
      env += " PATH=" + bin + ":" + std::getenv("PATH");
    }
    // A daemon that runs and has answered with a clock, which Git keeps as its token.
    ASSERT_EQ(hookedStatus().out, fullStatus());
    if (c.restart) {
      shutdownWatchman();
    }
    const pid_t daemon = daemonPid();
    if (c.stopDaemon) {
      ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    }
    fs::remove(report_);
    writeFile(repo_ + "/new-" + std::to_string(i), "new\n");
    const auto start = std::chrono::steady_clock::now();
    const Shell hooked = hookedStatus(env);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.stopDaemon) {
      ASSERT_EQ(kill(daemon, SIGCONT), 0);
      EXPECT_LT(took, std::chrono::seconds(30));
    }
    EXPECT_EQ(hooked.status, 0);
    EXPECT_EQ(hooked.out, fullStatus());  // with standard error: nothing more
    const std::vector<std::string> lines = linesOf(readFile(report_));
    ASSERT_EQ(lines.size(), 1u) << readFile(report_);
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    struct stat st {};
    ASSERT_EQ(stat(report_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (c.restart) {
      shutdownWatchman();  // the next case's daemon reads no such configuration
    }
  }
}

TEST_F(FsmonitorTest, SpeaksVersionTwoAndAnswersEverythingForATokenItCannotAnswer) {
  struct Case {
    std::string args;
    int status;
    bool everything;  // "/" after the clock
  };
  const std::vector<Case> cases = {
      {"", 1, false},
      {"1 1797000000000000000", 1, false},
      {"3 c:1:2:3:4", 1, false},
      {"2 1797000000000000000", 0, true},  // Git's first call: a time
      {"2 builtin:1:2", 0, true},          // another monitor's token
      {"2 ''", 0, true},
      {"2 c:1:2:3:4", 0, true},  // a clock of another Watchman (started afresh since)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Run run = runHook(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");
      continue;
    }
    const size_t nul = run.out.find('\0');
    ASSERT_NE(nul, std::string::npos) << run.out;
    EXPECT_EQ(run.out.compare(0, 2, "c:"), 0) << run.out;
    EXPECT_EQ(run.out.substr(nul + 1), std::string("/\0", 2));
  }
  EXPECT_FALSE(fs::exists(report_));

  // With its own clock: what changed since, by the names' own bytes (one is no UTF-8), and
  // never what lies in .git.
  const Run first = runHook("2 1");
  const std::string clock = first.out.substr(0, first.out.find('\0'));
  writeFile(repo_ + "/changed", "x\n");
  writeFile(repo_ + "/raw\xff", "x\n");
  sh("cd " + quote(repo_) + " && " + environment() + "git add changed");
  const Run next = runHook("2 " + clock);
  ASSERT_EQ(next.status, 0);
  EXPECT_EQ(next.err, "");
  std::vector<std::string> names;
  for (size_t start = next.out.find('\0') + 1, end;
       (end = next.out.find('\0', start)) != std::string::npos; start = end + 1) {
    names.push_back(next.out.substr(start, end - start));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"changed", "raw\xff"}));
  EXPECT_NE(next.out.substr(0, next.out.find('\0')), clock);
}

// The daemon that a call of the hook starts must neither hold the Git command's output open (a
// reader of it to its end would wait for good) nor stay in the command's process group (a stop
// signals that group and waits for it to empty).
TEST_F(FsmonitorTest, TheDaemonItStartsLeavesGitsOutputAndProcessGroup) {
  ASSERT_LE(daemonPid(), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string command = "cd " + quote(repo_) + " && for i in 1 2; do " + environment() +
                              "git -c core.fsmonitor=" + quote(kHook) +
                              " -c core.untrackedCache=true status --porcelain; done";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);  // either side may come first
  close(fds[1]);
  std::string output;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      ended = n <= 0;
      output.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(ended) << "the output stayed open";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "");
  EXPECT_FALSE(fs::exists(report_)) << readFile(report_);  // the hook did answer
  EXPECT_TRUE(waitUntil([&] { return kill(-pid, 0) != 0 && errno == ESRCH; }))
      << "the process group did not empty";
  const pid_t daemon = daemonPid();
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(daemonAlive(daemon));
  EXPECT_NE(getpgid(daemon), pid);
}

}  // namespace
