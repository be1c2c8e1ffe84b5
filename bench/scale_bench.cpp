// How the cost grows with the work: cycles at repository sizes people have, each against the
// Git commands it runs spawned the bare way in the same run; the service's peak memory against
// the size of Git's output; and how fast main.log grows.
//
// Usage: scale_bench [--large]   (--large adds the 100,000-file trees)

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "support.h"
#include "sync/cycle.h"
#include "sync/git.h"

namespace {

using namespace testing_support;
using bench::committedTree;
using bench::fixed;
using bench::row;
using bench::sideBySide;
using bench::sizeName;
using bench::spawnGit;
using bench::timeOnce;
using bench::writeTree;

// The mean time of one `cycle` and of one `baseline`, run side by side for about `seconds` a
// side (four rounds at least).
struct Sides {
  double cycle, baseline;
};
Sides measure(double seconds, const std::function<void()>& cycle,
              const std::function<void()>& baseline) {
  const int rounds = std::max(4, static_cast<int>(seconds / std::max(timeOnce(baseline), 1e-4)));
  auto [cycleTime, baselineTime] = sideBySide(rounds, cycle, baseline);
  return {cycleTime / rounds, baselineTime / rounds};
}

// A clean cycle (the lock look, `git status -s`, "Nothing to commit") against `git status -s`.
void cleanCycle(int files) {
  TempDir dir;
  const std::string repo = dir / "repo";
  committedTree(repo, files);
  ROOT = repo;
  Sides t = measure(
      3, [] { doRun(); },
      [&] {
        spawnGit(repo, {"status", "-s"});
      });
  row("clean cycle, " + sizeName(files) + " files: ms, cycle vs `git status -s`",
      fixed(t.cycle * 1000, 2) + " vs " + fixed(t.baseline * 1000, 2), "");
  row("   rate ratio cycle / `git status -s`", fixed(t.baseline / t.cycle, 3), ">= 0.97");
}

// A committing cycle with three files changed against its five Git commands back to back.
void committingCycle(int files) {
  TempDir dir;
  const std::string repo = dir / "repo";
  committedTree(repo, files);
  ROOT = repo;
  int counter = 0;
  auto change = [&] { bench::changeThreeFiles(repo, counter); };
  auto cycle = [&] {
    change();
    doRun();
  };
  auto commands = [&] {
    change();
    bench::fiveCommands(repo);
  };
  Sides t = measure(4, cycle, commands);
  row("committing cycle, " + sizeName(files) + " files: ms, cycle vs five commands",
      fixed(t.cycle * 1000, 1) + " vs " + fixed(t.baseline * 1000, 1), "");
  row("   time ratio cycle / five commands", fixed(t.cycle / t.baseline, 3), "<= 1.03");
}

// The first commit of a fresh tree of `files` files, the cycle against the same five commands
// run by hand on an identical tree.
void firstCommit(int files) {
  auto [cycleTime, commandTime] = bench::firstCommitTimes(files, 2, bench::Flushing::kAsTheService);
  row("first commit of " + sizeName(files) + " files: s, cycle vs five commands",
      fixed(cycleTime, 2) + " vs " + fixed(commandTime, 2), "");
  row("   time ratio cycle / five commands", fixed(cycleTime / commandTime, 3), "<= 1.03");
}

// The service binary's peak resident memory while it logs a commit whose output is `mb` MB.
void peakMemory(int mb) {
  TempDir dir;
  const long bytes = static_cast<long>(mb) * 1000000;
  sh("mkdir -p '" + (dir / "bin") + "' '" + (dir / "repo") + "' '" + (dir / "work") + "'");
  writeScript(dir / "bin/git",
              "PATH=/usr/bin:/bin\ncase $1 in\n  status) echo ' M x' ;;\n"
              "  commit) head -c " +
                  std::to_string(bytes) + " /dev/zero | tr '\\0' x; echo ;;\nesac\n");
  Service service({.workDir = dir / "work",
                   .env = {"ROOT=" + (dir / "repo"), "SCAN_INTERVAL=1h"},
                   .path = dir / "bin"});
  const std::string log = dir / "work/main.log";
  // The commit's line is whole in main.log once the file holds more than the output.
  waitUntil(
      [&] {
        struct stat st {};
        return stat(log.c_str(), &st) == 0 && st.st_size > bytes;
      },
      std::chrono::seconds(120));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double peakMb = statusField(service.pid(), "VmHWM") * 1024.0 / 1e6;
  const double goal = 1.25 * mb + 8;
  row("peak resident memory, Git output of " + std::to_string(mb) + " MB",
      fixed(peakMb, 1) + " MB (" + fixed(peakMb / mb, 2) + "x)", "<= " + fixed(goal, 1) + " MB");
}

// How many bytes main.log gains a day at the default interval (one cycle a minute).
void logGrowth() {
  TempDir dir;
  const std::string repo = dir / "repo";
  makeRepository(repo);
  sh("mkdir -p '" + (dir / "work") + "'");
  const std::string log = dir / "work/main.log";
  long cleanPerCycle = 0;
  {
    Service service({.workDir = dir / "work", .env = {"ROOT=" + repo, "SCAN_INTERVAL=0"}});
    service.waitForLog("Nothing to commit\n", 50);
    service.stop();
    const std::string text = service.log();
    // Whole cycles only: from the first "Running at" line to the end of the last cycle.
    const size_t first = text.find(" Running at ");
    const size_t firstLine = text.rfind('\n', first) + 1;
    const size_t last = text.rfind("Nothing to commit\n") + std::strlen("Nothing to commit\n");
    const int cycles = countOf(text.substr(firstLine, last - firstLine), "Nothing to commit\n");
    cleanPerCycle = static_cast<long>(last - firstLine) / cycles;
  }
  // A tree that changes every minute: one file edited before each cycle, in-process.
  ROOT = repo;
  struct stat before {
  }, after{};
  stat("main.log", &before);
  constexpr int kCycles = 20;
  for (int i = 0; i < kCycles; ++i) {
    writeFile(repo + "/first.txt", std::to_string(i) + "\n");
    doRun();
  }
  stat("main.log", &after);
  const long changingPerCycle = (after.st_size - before.st_size) / kCycles;
  const double perDay = 24 * 60;
  row("main.log growth a day at 1m, clean tree",
      fixed(cleanPerCycle * perDay / 1024, 0) + " KiB (" + std::to_string(cleanPerCycle) +
          " B a cycle)",
      "");
  row("main.log growth a day at 1m, a change every minute",
      fixed(changingPerCycle * perDay / 1024, 0) + " KiB (" + std::to_string(changingPerCycle) +
          " B a cycle)",
      "");
}

}  // namespace

int main(int argc, char** argv) {
  const bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
  TempDir logDir;
  if (!bench::setUpInProcessLogging(logDir.path())) {
    return 1;
  }
  bench::header();
  std::vector<int> sizes{1000, 10000};
  if (large) {
    sizes.push_back(100000);
  }
  for (int files : sizes) {
    cleanCycle(files);
  }
  for (int files : sizes) {
    committingCycle(files);
  }
  if (large) {
    firstCommit(100000);
  }
  for (int mb : {1, 10, 100, 200}) {
    peakMemory(mb);
  }
  logGrowth();
  return 0;
}
