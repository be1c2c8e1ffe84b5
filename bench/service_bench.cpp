// The whole service against the bare cost of the Git commands it runs, measured side by side
// in one run so that the figures are ratios that a noisy machine moves alike.
//
// Usage: service_bench [--soak SECONDS]   (the soak runs 60 seconds by default; 0 skips it)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "support.h"
#include "sync/cycle.h"
#include "sync/git.h"

extern char** environ;

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

using bench::fixed;
using bench::row;
using bench::spawnGit;

struct Ticks {
  long cpu = 0;      // user and system clock ticks
  long wakeups = 0;  // voluntary and involuntary context switches
};

Ticks ticksOf(pid_t pid) {
  Ticks t;
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) {
      t.cpu += std::stol(field);
    }
  }
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") != std::string::npos) {
      t.wakeups += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return t;
}

long residentOf(pid_t pid) {
  return statusField(pid, "VmRSS");
}

Service::Options serviceOptions(const TempDir& dir, const std::string& root,
                                const std::string& interval) {
  sh("mkdir -p '" + (dir / "work") + "'");
  return {
      .workDir = dir / "work", .env = {"ROOT=" + root, "SCAN_INTERVAL=" + interval}, .path = {}};
}

// 1. Clean cycles back to back against `git status -s` spawned back to back.
void cleanCycles() {
  TempDir dir;
  makeRepository(dir / "repo");
  const auto window = std::chrono::seconds(2);
  long cycles = 0, minimal = 0;
  Seconds serviceTime{}, minimalTime{};
  for (int round = 0; round < 3; ++round) {
    sh("rm -f '" + (dir / "work/main.log") + "'");
    auto t0 = Clock::now();
    {
      Service service(serviceOptions(dir, dir / "repo", "0"));
      std::this_thread::sleep_for(window);
      service.stop();
    }
    serviceTime += Clock::now() - t0;
    cycles += countOf(readFile(dir / "work/main.log"), "Nothing to commit\n");

    t0 = Clock::now();
    while (Clock::now() - t0 < window) {
      spawnGit(dir / "repo", {"status", "-s"});
      ++minimal;
    }
    minimalTime += Clock::now() - t0;
  }
  double serviceRate = cycles / serviceTime.count();
  double minimalRate = minimal / minimalTime.count();
  row("1. clean cycles per second, interval 0",
      fixed(serviceRate, 1) + " vs " + fixed(minimalRate, 1), "");
  row("   ratio service / minimal `git status -s` loop", fixed(serviceRate / minimalRate, 3),
      ">= 0.95");
}

// 2. A committing cycle against the five Git commands spawned back to back. The cycle runs in
// this process with its log set up in a scratch folder.
void committingCycles() {
  TempDir dir;
  const std::string repo = dir / "repo";
  makeRepository(repo);
  ROOT = repo;
  constexpr int kRounds = 20, kPerRound = 10;
  Seconds cycleTime{}, minimalTime{};
  int counter = 0;
  auto cycles = [&] {
    auto t0 = Clock::now();
    for (int i = 0; i < kPerRound; ++i) {
      writeFile(repo + "/first.txt", std::to_string(++counter) + "\n");
      doRun();
    }
    cycleTime += Clock::now() - t0;
  };
  auto commands = [&] {
    auto t0 = Clock::now();
    for (int i = 0; i < kPerRound; ++i) {
      writeFile(repo + "/first.txt", std::to_string(++counter) + "\n");
      bench::fiveCommands(repo);
    }
    minimalTime += Clock::now() - t0;
  };
  // The sides take turns going first, so that neither always meets the warmer caches.
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      cycles();
      commands();
    } else {
      commands();
      cycles();
    }
  }
  const int commits = std::stoi(sh("git -C '" + repo + "' rev-list --count HEAD").out);
  double cycleMs = cycleTime.count() * 1000 / (kRounds * kPerRound);
  double minimalMs = minimalTime.count() * 1000 / (kRounds * kPerRound);
  row("2. committing cycle, milliseconds", fixed(cycleMs, 2) + " vs " + fixed(minimalMs, 2), "");
  row("   ratio cycle / five commands back to back", fixed(cycleMs / minimalMs, 3), "<= 1.05");
  if (commits != 1 + 2 * kRounds * kPerRound) {
    row("   (commits made)", std::to_string(commits - 1), "every cycle commits");
  }
}

// 3. The footprint while the service sleeps between cycles, against `sleep`.
void idleFootprint() {
  TempDir dir;
  makeRepository(dir / "repo");
  Service service(serviceOptions(dir, dir / "repo", "1h"));
  service.waitForLog("Nothing to commit");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  pid_t sleeper;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
  posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  Ticks before = ticksOf(service.pid());
  std::this_thread::sleep_for(std::chrono::seconds(5));
  Ticks after = ticksOf(service.pid());
  long serviceKb = residentOf(service.pid());
  long sleepKb = residentOf(sleeper);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);

  row("3. idle resident memory, service vs `sleep`",
      std::to_string(serviceKb) + " kB vs " + std::to_string(sleepKb) + " kB", "below `sleep`");
  row("   threads", std::to_string(service.threadCount()), "1");
  row("   CPU ticks / wake-ups over 5 s asleep",
      std::to_string(after.cpu - before.cpu) + " / " +
          std::to_string(after.wakeups - before.wakeups),
      "0 / 0");
}

// 4. Time from start to the first "Running at" line on standard output.
void timeToFirstCycle() {
  TempDir dir;
  makeRepository(dir / "repo");
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) {
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    std::string root = "ROOT=" + (dir / "repo");
    char* envp[] = {root.data(), const_cast<char*>("SCAN_INTERVAL=1h"), nullptr};
    char* argv[] = {const_cast<char*>(TREEKEEPER_BINARY_PATH), nullptr};
    auto t0 = Clock::now();
    pid_t pid;
    posix_spawn(&pid, TREEKEEPER_BINARY_PATH, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string seen;
    char buffer[4096];
    ssize_t n;
    while (seen.find("Running at ") == std::string::npos &&
           (n = read(fds[0], buffer, sizeof buffer)) > 0) {
      seen.append(buffer, static_cast<size_t>(n));
    }
    times.push_back(Seconds(Clock::now() - t0).count() * 1000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
  }
  std::sort(times.begin(), times.end());
  row("4. start to first \"Running at\" line, median of 20", fixed(times[10], 2) + " ms", "");
}

// 5. Ten instances beside ten repositories, as one machine would run them.
void tenInstances() {
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<Service>> services;
  for (int i = 0; i < 10; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    makeRepository(*dirs.back() / "repo");
    services.push_back(
        std::make_unique<Service>(serviceOptions(*dirs.back(), *dirs.back() / "repo", "1h")));
  }
  long total = 0;
  for (auto& service : services) {
    service->waitForLog("Nothing to commit");
  }
  for (auto& service : services) {
    total += service->residentKb();
  }
  row("5. ten instances asleep, resident memory in all", std::to_string(total) + " kB", "");
}

// 6. A soak: a writer changes files every 50 ms while the service commits back to back.
void soak(int seconds) {
  TempDir dir;
  const std::string repo = dir / "repo";
  makeRepository(repo);
  Service service(serviceOptions(dir, repo, "0"));
  service.waitForLog("Running at ", 2);
  const int descriptors = service.descriptorCount();
  const long resident = service.residentKb();

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      writeFile(repo + "/file" + std::to_string(i % 5) + ".txt", std::to_string(i) + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  writer.join();
  service.waitForLog("Running at ", countOf(service.log(), "Running at ") + 1);

  const int descriptorsAfter = service.descriptorCount();
  const long residentAfter = service.residentKb();
  const int zombies = service.zombieChildren();
  service.stop();

  const std::string log = service.log();
  // Every line carries a header, or is a later line of Git's output (which Git indents).
  static const std::regex whole(
      "(\\d\\d:\\d\\d:\\d\\d\\.\\d{6} |\x1b\\[0;101mERROR:\x1b\\[0m \\d{4}/\\d\\d/\\d\\d "
      "\\d\\d:\\d\\d:\\d\\d | ).*");
  int torn = 0, lines = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line); ++lines) {
    if (!std::regex_match(line, whole)) {
      ++torn;
    }
  }
  const int commits = std::stoi(sh("git -C '" + repo + "' rev-list --count HEAD").out) - 1;
  const Shell fsck = sh("git -C '" + repo + "' fsck --strict");

  row(("6. soak, " + std::to_string(seconds) + " s, writer every 50 ms").c_str(), "", "");
  row("   commits made", std::to_string(commits), "> 0");
  row("   git fsck", fsck.status == 0 ? "clean" : "FAILED", "clean");
  row("   descriptors, start / end",
      std::to_string(descriptors) + " / " + std::to_string(descriptorsAfter), "constant");
  row("   resident memory, start / end",
      std::to_string(resident) + " / " + std::to_string(residentAfter) + " kB", "growth < 10 %");
  row("   zombie children at the end", std::to_string(zombies), "0");
  row("   torn or interleaved lines in main.log",
      std::to_string(torn) + " of " + std::to_string(lines), "0");
}

}  // namespace

int main(int argc, char** argv) {
  int soakSeconds = 60;
  if (argc > 2 && std::strcmp(argv[1], "--soak") == 0) {
    soakSeconds = std::atoi(argv[2]);
  }

  // The in-process cycle of benchmark 2 logs to a main.log of its own and to standard output,
  // so the table goes to a copy of standard output and the cycle's lines to /dev/null.
  TempDir logDir;
  if (!bench::setUpInProcessLogging(logDir.path())) {
    return 1;
  }
  bench::header();
  cleanCycles();
  committingCycles();
  idleFootprint();
  timeToFirstCycle();
  tenInstances();
  if (soakSeconds > 0) {
    soak(soakSeconds);
  }
  return 0;
}
