// What durable commits cost: the service's cycle with Git flushing objects, references and the
// index (tests/durability.h) against its five Git commands spawned the bare way with Git's
// default flushing, side by side in the same run, on the disk file system that holds the
// temporary folder (a tmpfs would make every flush free, so the benchmark refuses one).
//
// Usage: durability_bench [--large]   (--large adds the trees of 100,000 files)

#include <stdlib.h>
#include <sys/vfs.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "durability.h"
#include "support.h"
#include "sync/cycle.h"
#include "sync/git.h"

namespace {

using namespace testing_support;
using bench::fixed;
using bench::row;
using bench::sizeName;
using bench::timeOnce;

constexpr long kTmpfsMagic = 0x01021994;

// The mean times of three sides run `rounds` times each, taking turns at going first.
std::vector<double> inTurns(int rounds, const std::vector<std::function<void()>>& sides) {
  std::vector<double> total(sides.size(), 0);
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t side = (k + static_cast<size_t>(round)) % sides.size();
      total[side] += timeOnce(sides[side]);
    }
  }
  for (double& t : total) {
    t /= rounds;
  }
  return total;
}

// A committing cycle with three files changed, with the flushing, against its five commands
// without it and with it (which shows what the flushing costs Git, apart from the service).
void committingCycle(int files, double seconds) {
  TempDir dir;
  const std::string repo = dir / "repo";
  bench::committedTree(repo, files);
  ROOT = repo;
  int counter = 0;
  auto change = [&] { bench::changeThreeFiles(repo, counter); };
  auto cycle = [&] {
    change();
    doRun();
  };
  auto commands = [&] {
    change();
    bench::fiveCommands(repo, bench::Flushing::kGitDefault);
  };
  auto flushedCommands = [&] {
    change();
    bench::fiveCommands(repo);
  };
  const double once = timeOnce(commands);
  const int rounds = std::max(4, static_cast<int>(seconds / std::max(once, 1e-3)));
  std::vector<double> t = inTurns(rounds, {cycle, commands, flushedCommands});
  row("committing cycle, " + sizeName(files) + " files, " + std::to_string(rounds) +
          " rounds: ms, flushed cycle vs five commands (flushed)",
      fixed(t[0] * 1000, 1) + " vs " + fixed(t[1] * 1000, 1) + " (" + fixed(t[2] * 1000, 1) + ")",
      "");
  row("   time ratio flushed cycle / five commands", fixed(t[0] / t[1], 3), "<= 1.25");
}

// The first commit of a fresh tree of `files` files with the flushing, against the same five
// commands without it on an identical tree.
void firstCommit(int files, int rounds) {
  auto [cycleTime, commandTime] =
      bench::firstCommitTimes(files, rounds, bench::Flushing::kGitDefault);
  row("first commit of " + sizeName(files) + " files, " + std::to_string(rounds) +
          (rounds == 1 ? " round" : " rounds") + ": s, flushed cycle vs five commands",
      fixed(cycleTime, 2) + " vs " + fixed(commandTime, 2), "");
  row("   time ratio flushed cycle / five commands", fixed(cycleTime / commandTime, 2), "");
}

}  // namespace

int main(int argc, char** argv) {
  const bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
  TempDir logDir;
  struct statfs fs {};
  if (statfs(logDir.path().c_str(), &fs) != 0 || fs.f_type == kTmpfsMagic) {
    std::fprintf(stderr,
                 "durability_bench: %s is on a tmpfs (or cannot be read), where a flush "
                 "costs nothing; set TMPDIR to a folder on a disk\n",
                 logDir.path().c_str());
    return 1;
  }
  const std::string where = sh("df --output=source,fstype '" + logDir.path() + "' | tail -1").out;
  if (!bench::setUpInProcessLogging(logDir.path())) {
    return 1;
  }
  std::fprintf(bench::table, "temporary folder on %s", where.c_str());
  bench::header();
  std::vector<int> sizes{1000, 10000};
  if (large) {
    sizes.push_back(100000);
  }
  for (int files : sizes) {
    committingCycle(files, files >= 100000 ? 20 : 8);
  }
  firstCommit(10000, 2);
  if (large) {
    firstCommit(100000, 1);
  }
  return 0;
}
