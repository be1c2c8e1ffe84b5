#pragma once

// What the benchmarks share: the table they print, spawning Git the bare way (the baseline of
// every ratio), and figures read from /proc.

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The table goes here; the in-process cycles log to standard output, which the benchmarks
// point at /dev/null.
extern FILE* table;

void header();
void row(const std::string& what, const std::string& figure, const std::string& target);
std::string fixed(double value, int decimals);

// What Git flushes to the disk: what the service has it flush (the objects, the references
// and the index), or only what Git flushes by default.
enum class Flushing { kAsTheService, kGitDefault };

// Spawns git with `args` in `dir`, output to /dev/null, and waits: the least a caller of Git
// can do.
void spawnGit(const std::string& dir, std::vector<std::string> args,
              Flushing flushing = Flushing::kAsTheService);
// The same with exactly these entries ("NAME=value") added to the environment.
void spawnGitWith(const std::string& dir, std::vector<std::string> args,
                  std::vector<std::string> entries);

// The five Git commands of a committing cycle, spawned the bare way in `repo`, one after the
// other.
void fiveCommands(const std::string& repo, Flushing flushing = Flushing::kAsTheService);

// `count` files of a line each, a thousand to a folder, under `dir`.
void writeTree(const std::string& dir, int count);

// A repository whose one commit holds `count` files, packed as a repository that has lived a
// while is: otherwise its loose objects make each commit start Git's automatic packing in the
// background, which then runs during the other side's turn.
void committedTree(const std::string& dir, int count);

// "1,000", "100,000".
std::string sizeName(int files);

// The seconds `f` takes.
double timeOnce(const std::function<void()>& f);

// The mean seconds of the first commit of a fresh tree of `files` files, over `rounds` rounds:
// the service's cycle in-process, and the five commands spawned with `flushing` on an identical
// tree, taking turns at going first. Git's automatic packing is off in both: the first commit
// leaves every object loose, and the packing would run in the background during the other
// side's turn.
std::pair<double, double> firstCommitTimes(int files, int rounds, Flushing flushing);

// Adds the seconds of one run each of `a` and `b` to `ta` and `tb`; `a` goes first in even
// rounds, `b` in odd ones.
void timeInTurn(int round, const std::function<void()>& a, const std::function<void()>& b,
                double& ta, double& tb);

// Changes three files of a tree made by writeTree, each to a new number from `counter`.
void changeThreeFiles(const std::string& repo, int& counter);

// Runs `a` and `b` `rounds` times each, taking turns at going first; returns their total times.
std::pair<double, double> sideBySide(int rounds, const std::function<void()>& a,
                                     const std::function<void()>& b);

// Points standard output and standard error at /dev/null, keeps a copy of standard output for
// the table, and sets up the service's log in `logDir`, so that cycles can run in-process.
bool setUpInProcessLogging(const std::string& logDir);

}  // namespace bench
