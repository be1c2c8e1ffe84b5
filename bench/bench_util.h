#pragma once

// What the benchmarks share: the table they print, spawning Git the bare way (the baseline of
// every ratio), and figures read from /proc.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The table goes here; the in-process cycles log to standard output, which the benchmarks
// point at /dev/null.
extern FILE* table;

void header();
void row(const std::string& what, const std::string& figure, const std::string& target);
std::string fixed(double value, int decimals);

// Spawns git with `args` in `dir`, output to /dev/null, and waits: the least a caller of Git
// can do.
void spawnGit(const std::string& dir, std::vector<std::string> args);

// The five Git commands of a committing cycle, spawned the bare way in `repo`, one after the
// other.
void fiveCommands(const std::string& repo);

// Points standard output and standard error at /dev/null, keeps a copy of standard output for
// the table, and sets up the service's log in `logDir`, so that cycles can run in-process.
bool setUpInProcessLogging(const std::string& logDir);

}  // namespace bench
