// Power cuts under the running service: the real binary keeps a repository that lives on
// crashfs (crashfs.cpp), a file system that forgets every write not yet synced when it is cut.
// A writer changes files all the time; the test cuts the power at a random moment or while the
// service's Git child runs one of the five commands (the child is stopped first, so the cut
// falls inside it), kills every process as the cut would, and looks at what the disk holds:
// `git fsck --full` is clean and every commit that main.log (kept on another file system)
// called committed, in this round or an earlier one, is in HEAD's history. The next round
// mounts the same disk again, as a restarted machine would, and goes on from there.
//
// Two rows: the service as it runs Git, which must lose nothing; and the same service with
// Git's default flushing (a `git` first on PATH drops core.fsync and core.fsyncMethod from
// Git's environment), which must lose something at some cut, so that the test shows it can
// fail.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "durability.h"
#include "support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Reads /proc/PID/cmdline as its arguments; empty when the process is gone.
std::vector<std::string> commandLine(pid_t pid) {
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::string arg;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += c;
    }
  }
  return args;
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::istringstream in(
      readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) {
    children.push_back(child);
  }
  return children;
}

char processState(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Whether `args` is Git running the command whose arguments begin with `words`.
bool isGit(const std::vector<std::string>& args, const std::vector<std::string>& words) {
  if (args.size() <= words.size() || std::filesystem::path(args[0]).filename() != "git") {
    return false;
  }
  return std::equal(words.begin(), words.end(), args.begin() + 1);
}

// A mount of crashfs over a backing folder; unmounted (lazily) when it goes.
class CrashMount {
 public:
  CrashMount(const std::string& backing, const std::string& mountpoint) : mountpoint_(mountpoint) {
    pid_ = fork();
    if (pid_ == 0) {
      execl(CRASHFS_BINARY_PATH, "crashfs", backing.c_str(), mountpoint.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat parent {};
    stat(std::filesystem::path(mountpoint).parent_path().c_str(), &parent);
    mounted_ = waitUntil([&] {
      struct stat st {};
      return stat(mountpoint.c_str(), &st) == 0 && st.st_dev != parent.st_dev;
    });
  }
  ~CrashMount() { unmount(); }
  CrashMount(const CrashMount&) = delete;
  CrashMount& operator=(const CrashMount&) = delete;

  bool mounted() const { return mounted_; }
  bool cut() { return setxattr(mountpoint_.c_str(), "user.crashfs", "cut", 3, 0) == 0; }
  std::string report() const {
    char buffer[256] = {};
    ssize_t n = getxattr(mountpoint_.c_str(), "user.crashfs.report", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  void unmount() {
    if (pid_ <= 0) {
      return;
    }
    umount2(mountpoint_.c_str(), MNT_DETACH);
    int status = 0;
    if (!waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  std::string mountpoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

// Where a round cuts: at a random moment, right after main.log called a commit committed, or
// inside one of the five commands.
struct CutPoint {
  const char* name;
  std::vector<std::string> words;  // the command's first arguments; empty for the others
  bool afterCommit = false;
};
const std::vector<CutPoint> kCutPoints{
    {"random", {}},
    {"after a logged commit", {}, true},
    {"status", {"status", "-s"}},
    {"add", {"add", "."}},
    {"config user.name", {"config", "user.name"}},
    {"config user.email", {"config", "user.email"}},
    {"commit", {"commit", "-m"}},
};
constexpr int kRoundsPerCutPoint = 6;

// The commits main.log called committed: "Changes committed: [main 1a2b3c4] Update".
std::vector<std::string> loggedCommits(const std::string& log) {
  static const std::regex line(
      R"(Changes committed: \[[^ \]]+ (?:\(root-commit\) )?([0-9a-f]+)\])");
  std::vector<std::string> hashes;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    hashes.push_back((*it)[1]);
  }
  return hashes;
}

// Waits, looking every 100 microseconds, for the service's child to run the Git command that
// begins with `words`; then lets it run for a random pause of up to `maxPauseUs` and stops it.
// Returns the child, stopped while it still is that command, or -1 after the deadline. A pause
// that outlasts the command halves `maxPauseUs`, which the caller keeps for the next round, so
// that the pauses come to spread over the whole command.
pid_t stopInside(pid_t service, const std::vector<std::string>& words, int& maxPauseUs,
                 std::mt19937& random) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    for (pid_t c : childrenOf(service)) {
      if (!isGit(commandLine(c), words)) {
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (maxPauseUs + 1)));
      kill(c, SIGSTOP);
      waitUntil(
          [&] {
            return processState(c) != 'R' && processState(c) != 'S' && processState(c) != 'D';
          },
          1s);
      if (processState(c) == 'T' && isGit(commandLine(c), words)) {
        return c;
      }
      kill(c, SIGCONT);
      maxPauseUs /= 2;
    }
    std::this_thread::sleep_for(100us);
  }
  return -1;
}

// What the disk holds after a cut.
struct AfterCut {
  bool historyBroken = false;  // fsck of objects and references failed, or a commit is lost
  bool indexBroken = false;    // Git cannot read the index
  std::string what;
};
AfterCut inspect(const std::string& repo, const std::set<std::string>& committed) {
  AfterCut after;
  const std::string git = "git -C '" + repo + "' ";
  // The objects and references, without the index (fsck reads it too, and stops at a broken
  // one), then the index alone.
  Shell fsck = sh("GIT_INDEX_FILE=/nonexistent " + git + "fsck --full --no-dangling");
  Shell index = sh(git + "ls-files -- no-such-file");
  Shell history = sh(git + "rev-list HEAD");
  int lost = 0;
  for (const std::string& hash : committed) {
    if (history.status != 0 || history.out.find(hash) == std::string::npos) {
      ++lost;
    }
  }
  after.historyBroken = fsck.status != 0 || lost > 0;
  after.indexBroken = index.status != 0;
  if (fsck.status != 0) {
    after.what += "fsck: " + fsck.out.substr(0, 300) + "; ";
  }
  if (lost > 0) {
    after.what += std::to_string(lost) + " of " + std::to_string(committed.size()) +
                  " logged commits not in HEAD's history; ";
  }
  if (after.indexBroken) {
    after.what += "index: " + index.out.substr(0, 200);
  }
  return after;
}

struct Row {
  const char* name;
  bool hardened;
};

// GoogleTest names a row by its name.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class PowerCut : public ::testing::TestWithParam<Row> {};

TEST_P(PowerCut, CommittedHistorySurvivesEveryCut) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "needs root and /dev/fuse to mount the crash file system";
  }
  const Row row = GetParam();
  TempDir dir;
  const std::string backing = dir / "disk";
  const std::string mountpoint = dir / "mnt";
  const std::string root = mountpoint + "/repo";
  const std::string disk = backing + "/repo";
  std::filesystem::create_directories(mountpoint);
  makeRepository(disk);

  std::vector<std::string> env{"ROOT=" + root, "SCAN_INTERVAL=20ms"};
  std::string path = std::getenv("PATH");
  if (!row.hardened) {
    std::string realGit = sh("command -v git").out;
    realGit.resize(realGit.find('\n'));
    std::filesystem::create_directories(dir / "bin");
    writeScript(dir / "bin/git", durability::defaultFsyncGit(realGit));
    path = dir / "bin" + ":" + path;
  }

  std::mt19937 random(20261215);
  std::set<std::string> committed;  // every commit main.log called committed, in every round
  int cuts = 0, inside = 0, historyLosses = 0, indexLosses = 0, locksLeft = 0, commits = 0;
  std::map<std::string, int> lossesAt;
  std::map<std::string, int> maxPauseUs;
  for (const CutPoint& point : kCutPoints) {
    maxPauseUs[point.name] = 100000;
  }
  std::string firstLoss;
  const auto began = std::chrono::steady_clock::now();

  for (int round = 0; round < kRoundsPerCutPoint * static_cast<int>(kCutPoints.size()); ++round) {
    const CutPoint& point = kCutPoints[static_cast<size_t>(round) % kCutPoints.size()];
    SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round) + ", cut " +
                 point.name);
    const std::string work = dir / ("work" + std::to_string(round));
    std::filesystem::create_directories(work);
    CrashMount mount(backing, mountpoint);
    ASSERT_TRUE(mount.mounted()) << "crashfs did not mount " << mountpoint;
    Service service({.workDir = work, .env = env, .path = path});

    // A writer changes a few files all the time, through the mount, until the cut.
    std::jthread writer([&, round](std::stop_token stop) {
      for (int i = 0; !stop.stop_requested(); ++i) {
        writeFile(root + "/note" + std::to_string(i % 4) + ".txt",
                  std::to_string(round) + " " + std::to_string(i) + "\n");
        std::this_thread::sleep_for(5ms);
      }
    });

    pid_t child = -1;
    if (point.afterCommit) {
      ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
    } else if (point.words.empty()) {
      // A random moment in the first second and a half.
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
    } else {
      child = stopInside(service.pid(), point.words, maxPauseUs[point.name], random);
      ASSERT_GT(child, 0) << "the service never ran git " << point.name << "\n" << service.log();
      ++inside;
      // What the Git child runs with, seen while it is stopped.
      std::string environ = readFile("/proc/" + std::to_string(child) + "/environ");
      bool hardened = environ.find(std::string("=core.fsync") + '\0') != std::string::npos &&
                      environ.find("=committed,index") != std::string::npos;
      EXPECT_EQ(hardened, row.hardened) << "Git's environment: " << environ;
    }

    ASSERT_TRUE(mount.cut()) << "the cut failed";
    ++cuts;
    writer.request_stop();
    writer.join();
    // The power is off: every process that used the disk ends with it.
    if (child > 0) {
      kill(child, SIGKILL);
    }
    service.stop();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::error_code ignored;
      std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", ignored).string();
      std::string name = entry.path().filename();
      if (!ignored && cwd.starts_with(mountpoint) &&
          name.find_first_not_of("0123456789") == std::string::npos) {
        kill(std::stoi(name), SIGKILL);
      }
    }
    mount.unmount();

    const std::vector<std::string> logged = loggedCommits(service.log());
    commits += static_cast<int>(logged.size());
    committed.insert(logged.begin(), logged.end());
    AfterCut after = inspect(disk, committed);
    if (after.historyBroken || after.indexBroken) {
      (after.historyBroken ? historyLosses : indexLosses) += 1;
      ++lossesAt[point.name];
      if (firstLoss.empty()) {
        firstLoss = "cut " + std::string(point.name) + ": " + after.what;
      }
    }
    if (row.hardened) {
      EXPECT_FALSE(after.historyBroken) << "the cut lost history: " << after.what << "\nmain.log:\n"
                                        << service.log();
      // The index must survive too: an empty one fails every later Git command.
      EXPECT_FALSE(after.indexBroken) << "the cut left a broken index: " << after.what;
    }
    if (after.historyBroken) {
      // A broken repository proves nothing more: the next round starts a fresh one.
      std::filesystem::remove_all(disk);
      makeRepository(disk);
      committed.clear();
      continue;
    }
    // The cut keeps the machine's boot, so nothing tells the service that the locks of the Git
    // it killed are stale: they go here, as after a real restart.
    std::vector<std::filesystem::path> locks;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(disk + "/.git")) {
      if (entry.path().extension() == ".lock") {
        locks.push_back(entry.path());
      }
    }
    for (const auto& lock : locks) {
      std::filesystem::remove(lock);
    }
    locksLeft += static_cast<int>(locks.size());
    if (after.indexBroken) {
      // Rebuilt from HEAD, as a person would, so that the rounds go on.
      Shell reset = sh("rm -f '" + disk + "/.git/index' && git -C '" + disk + "' reset -q");
      ASSERT_EQ(reset.status, 0) << reset.out;
    }
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::string where;
  for (const auto& [name, count] : lossesAt) {
    where += (where.empty() ? " (" : ", ") + name + ": " + std::to_string(count);
  }
  std::printf(
      "%s: %d cuts (%d inside a Git command) in %.1f s, %d commits logged; history lost at %d "
      "cuts, only the index at %d%s; %d lock files left by killed Git\n",
      row.name, cuts, inside, seconds, commits, historyLosses, indexLosses,
      where.empty() ? "" : (where + ")").c_str(), locksLeft);
  if (!firstLoss.empty()) {
    std::printf("%s: first loss at %s\n", row.name, firstLoss.c_str());
  }
  if (!row.hardened) {
    EXPECT_GT(historyLosses, 0) << "Git's default flushing lost no history: the cuts prove nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerCut,
                         ::testing::Values(Row{"hardened", true}, Row{"git_default", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
