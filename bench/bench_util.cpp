/*
 * Shared helpers for the benchmarks. They print rows of a fixed-width table to `table`, spawn git
 * directly with posix_spawnp and wait for it, and build file trees and committed repositories.
 * They also time two actions while swapping which one goes first each round. firstCommitTimes
 * builds two identical fresh repositories per round and times the in-process cycle against the
 * five spawned commands. setUpInProcessLogging has to run before any row is printed, because it
 * silences stdout and points `table` at a copy of the original stdout.
 */
#include "bench_util.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "durability.h"
#include "logging/setup.h"
#include "support.h"
#include "sync/cycle.h"
#include "sync/git.h"

extern char** environ;

namespace bench {

// Stays stdout until setUpInProcessLogging replaces it.
FILE* table = stdout;

void header() {
  std::fprintf(table, "| %-62s | %-26s | %-16s |\n", "measure", "figure", "target");
  // The dash runs are the column widths 62, 26 and 16 plus the two spaces of padding around each
  // cell.
  std::fprintf(table, "|%s|%s|%s|\n", std::string(64, '-').c_str(), std::string(28, '-').c_str(),
               std::string(18, '-').c_str());
}

void row(const std::string& what, const std::string& figure, const std::string& target) {
  std::fprintf(table, "| %-62s | %-26s | %-16s |\n", what.c_str(), figure.c_str(), target.c_str());
  // Each row is flushed so it shows as soon as it is measured.
  std::fflush(table);
}

// For example, fixed(3.14159, 2) gives "3.14".
std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

void spawnGit(const std::string& dir, std::vector<std::string> args, Flushing flushing) {
  // The benchmarks run with no Git configuration entries of their own in the environment.
  spawnGitWith(dir, std::move(args),
               flushing == Flushing::kAsTheService ? durability::environmentEntries()
                                                   : std::vector<std::string>{});
}

void spawnGitWith(const std::string& dir, std::vector<std::string> args,
                  std::vector<std::string> entries) {
  // The pointers taken into `args` and `entries` stay valid until the wait returns, because both
  // vectors outlive the spawn.
  args.insert(args.begin(), "git");
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> env;
  // The child gets the parent's whole environment with `entries` appended after it.
  for (char** e = environ; *e != nullptr; ++e) {
    env.push_back(*e);
  }
  for (std::string& entry : entries) {
    env.push_back(entry.data());
  }
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both git's standard output and standard error are discarded, and its standard input is
  // inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid;
  // If the spawn fails, nothing runs and nothing is reported. The exit status is waited for but
  // never read.
  if (posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), env.data()) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void fiveCommands(const std::string& repo, Flushing flushing) {
  spawnGit(repo, {"status", "-s"}, flushing);
  spawnGit(repo, {"add", "."}, flushing);
  spawnGit(repo, {"config", "user.name", "system"}, flushing);
  spawnGit(repo, {"config", "user.email", "system@example.com"}, flushing);
  spawnGit(repo, {"commit", "-m", "Update"}, flushing);
}

// Files go a thousand to a folder, so i = 2500 lands in d2/f2500.txt. Each folder is made when i
// reaches a multiple of 1000.
void writeTree(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    if (i % 1000 == 0) {
      mkdir((dir + "/d" + std::to_string(i / 1000)).c_str(), 0755);
    }
    testing_support::writeFile(
        dir + "/d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt",
        "file " + std::to_string(i) + "\n");
  }
}

void committedTree(const std::string& dir, int count) {
  testing_support::makeRepository(dir);
  writeTree(dir, count);
  // gc packs the commit's loose objects.
  testing_support::sh("cd '" + dir + "' && git add . && git commit -qm tree && git gc -q");
}

std::string sizeName(int files) {
  const std::string digits = std::to_string(files);
  std::string name;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits left, never before the
    // first. For "100000", i = 3 leaves 3, so the result is "100,000".
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      name += ',';
    }
    name += digits[i];
  }
  return name;
}

double timeOnce(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void timeInTurn(int round, const std::function<void()>& a, const std::function<void()>& b,
                double& ta, double& tb) {
  if (round % 2 == 0) {
    ta += timeOnce(a);
    tb += timeOnce(b);
  } else {
    tb += timeOnce(b);
    ta += timeOnce(a);
  }
}

// Writes d0/f0.txt to d0/f2.txt, so the tree needs at least three files. The pre-increment gives
// every write new content.
void changeThreeFiles(const std::string& repo, int& counter) {
  for (int f = 0; f < 3; ++f) {
    testing_support::writeFile(repo + "/d0/f" + std::to_string(f) + ".txt",
                               std::to_string(++counter) + "\n");
  }
}

std::pair<double, double> firstCommitTimes(int files, int rounds, Flushing flushing) {
  auto fresh = [&](const std::string& dir) {
    testing_support::sh("mkdir -p '" + dir + "' && git init -q -b main '" + dir + "' && git -C '" +
                        dir + "' config gc.auto 0");
    writeTree(dir, files);
  };
  double cycleTime = 0, commandTime = 0;
  for (int round = 0; round < rounds; ++round) {
    // Fresh temporary folders each round, so neither side sees the other's earlier commits.
    testing_support::TempDir a, b;
    fresh(a / "repo");
    fresh(b / "repo");
    // Flushes the freshly written trees so their writeback does not fall into either timed turn.
    testing_support::sh("sync");
    auto cycle = [&] {
      ROOT = a / "repo";
      doRun();
    };
    auto commands = [&] { fiveCommands(b / "repo", flushing); };
    timeInTurn(round, cycle, commands, cycleTime, commandTime);
  }
  // These are means; with zero rounds the division gives NaN.
  return {cycleTime / rounds, commandTime / rounds};
}

std::pair<double, double> sideBySide(int rounds, const std::function<void()>& a,
                                     const std::function<void()>& b) {
  double ta = 0, tb = 0;
  for (int round = 0; round < rounds; ++round) {
    timeInTurn(round, a, b, ta, tb);
  }
  // Totals, not means; callers divide by `rounds` themselves.
  return {ta, tb};
}

bool setUpInProcessLogging(const std::string& logDir) {
  // The original stdout is duplicated before stdout is reopened on /dev/null, so the table still
  // reaches it. After the chdir, files opened by relative path land in logDir.
  table = fdopen(dup(1), "w");
  if (table == nullptr || chdir(logDir.c_str()) != 0 || !freopen("/dev/null", "w", stdout) ||
      !freopen("/dev/null", "w", stderr)) {
    return false;
  }
  logging::setUp();
  return true;
}

}  // namespace bench
