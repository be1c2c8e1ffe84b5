// A million-file tree, the size of a photo archive, a data set or a monorepo checkout: what a
// quiet cycle and a committing cycle cost there, side by side in one run with the same Git
// commands under Git's defaults, and what each of Git's accelerators brings on its own.
//
// The tree is built once and kept (it takes minutes): under $TREEKEEPER_BENCH_DIR, by default
// /var/tmp/treekeeper-bench/tree-<files>. Each variant of Git's index reads its own copy of the
// index (GIT_INDEX_FILE), so that one variant's extensions never reach another's runs; the
// service's cycles use the repository's own index.
//
// Usage: million_bench [--files N]   (1,000,000 by default)

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "support.h"
#include "sync/cycle.h"
#include "sync/git.h"

namespace {

using namespace testing_support;
using bench::fixed;
using bench::row;

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Wall and CPU (user and system, of the process, of everything it waited for, and of the
// Watchman daemon) seconds.
struct Cost {
  double wall = 0, cpu = 0;
};

// The Watchman daemon of this benchmark: its socket and state lie in the benchmark's own
// TMPDIR, which the hook's Watchman client finds through the environment.
std::string watchmanState() {
  return std::string(std::getenv("TMPDIR")) + "/treekeeper-watchman-" + std::to_string(geteuid());
}
std::string watchmanPid() {
  std::string pid = readFile(watchmanState() + "/pid");
  return pid.substr(0, pid.find('\n'));
}

// The CPU seconds the Watchman daemon has used, 0 while there is none.
double watchmanCpu() {
  const std::string pid = watchmanPid();
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  if (pid.empty() || !std::getline(in, line)) {
    return 0;
  }
  // After the command's name in parentheses: state is field 3, utime 14, stime 15.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) {
      ticks += std::stod(field);
    }
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpuOfSelfAndChildren() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
         seconds(children.ru_stime) + watchmanCpu();
}

Cost measure(const std::function<void()>& f) {
  const double cpu0 = cpuOfSelfAndChildren();
  const double wall = bench::timeOnce(f);
  return {wall, cpuOfSelfAndChildren() - cpu0};
}

// Runs git with `args` in `dir`, output to /dev/null, with `extra` entries ("NAME=value")
// added to the environment, and waits.
void git(const std::string& dir, std::vector<std::string> args,
         const std::vector<std::string>& extra = {}) {
  bench::spawnGitWith(dir, std::move(args), extra);
}

// Configuration entries for Git's environment, numbered from 0.
std::vector<std::string> config(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> env;
  for (size_t i = 0; i < pairs.size(); ++i) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + pairs[i].first);
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + pairs[i].second);
  }
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(pairs.size()));
  return env;
}

std::string benchDir() {
  const char* dir = std::getenv("TREEKEEPER_BENCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/var/tmp/treekeeper-bench";
}

// The tree of `files` files, a thousand to a folder, committed and packed with Git's defaults;
// built when it is not there yet. Returns its path; `built` gets what its building took.
std::string keptTree(int files, std::string& built) {
  const std::string repo = benchDir() + "/tree-" + std::to_string(files);
  const std::string stamp = repo + ".built";
  built = readFile(stamp);
  if (!built.empty()) {
    built = "kept from an earlier run, which built it in " + built.substr(0, built.find('\n'));
    return repo;
  }
  sh("rm -rf '" + repo + "' && mkdir -p '" + repo + "' && git init -q -b main '" + repo +
     "' && git -C '" + repo + "' config user.name bench && git -C '" + repo +
     "' config user.email bench@example.com && git -C '" + repo + "' config gc.auto 0");
  const double write = bench::timeOnce([&] { bench::writeTree(repo, files); });
  const double add = bench::timeOnce([&] { sh("cd '" + repo + "' && git add ."); });
  const double commit = bench::timeOnce([&] { sh("cd '" + repo + "' && git commit -qm tree"); });
  const double pack = bench::timeOnce([&] { sh("cd '" + repo + "' && git gc -q"); });
  const double total = write + add + commit + pack;
  built = fixed(total, 0) + " s (files " + fixed(write, 0) + " s, git add " + fixed(add, 0) +
          " s, commit " + fixed(commit, 0) + " s, gc " + fixed(pack, 0) + " s)";
  writeFile(stamp, built + "\n");
  built = "built in " + built;
  return repo;
}

// The median of the wall and of the CPU seconds of `costs`.
Cost medianOf(std::vector<Cost> costs) {
  std::vector<double> wall, cpu;
  for (const Cost& c : costs) {
    wall.push_back(c.wall);
    cpu.push_back(c.cpu);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// The median of `rounds` runs of `f`, after one run to warm up.
Cost median(int rounds, const std::function<void()>& f) {
  f();
  std::vector<Cost> costs;
  for (int i = 0; i < rounds; ++i) {
    costs.push_back(measure(f));
  }
  return medianOf(std::move(costs));
}

// What `rounds` runs each of `a` and `b` cost, taking turns at going first, so that what the
// machine does meanwhile falls on both alike; `prepare` runs unmeasured before each run.
std::pair<std::vector<Cost>, std::vector<Cost>> costsInTurns(
    int rounds, const std::function<void()>& a, const std::function<void()>& b,
    const std::function<void()>& prepare = [] {}) {
  std::vector<Cost> as, bs;
  auto run = [&](const std::function<void()>& f, std::vector<Cost>& costs) {
    prepare();
    costs.push_back(measure(f));
  };
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      run(a, as);
      run(b, bs);
    } else {
      run(b, bs);
      run(a, as);
    }
  }
  return {std::move(as), std::move(bs)};
}

Cost meanOf(const std::vector<Cost>& costs) {
  Cost sum;
  for (const Cost& c : costs) {
    sum.wall += c.wall;
    sum.cpu += c.cpu;
  }
  const auto n = static_cast<double>(costs.size());
  return {sum.wall / n, sum.cpu / n};
}

std::string figure(const Cost& c) {
  return fixed(c.wall, 2) + " s, CPU " + fixed(c.cpu, 2) + " s";
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

std::string percentOf(double part, double whole) {
  return fixed(100 * part / whole, 0) + " %";
}

}  // namespace

int main(int argc, char** argv) {
  int files = 1000000;
  if (argc == 3 && std::strcmp(argv[1], "--files") == 0) {
    files = std::atoi(argv[2]);
  }
  TempDir logDir, tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  if (!bench::setUpInProcessLogging(logDir.path())) {
    return 1;
  }
  std::string built;
  const std::string repo = keptTree(files, built);
  const std::string name = bench::sizeName(files) + " files";
  bench::header();
  row("tree of " + name + ": " + built, "", "");
  // Half of what a monitored status costs is page faults on Git's copy of the index, which
  // huge pages cut ninefold: the kernel's mode decides whether Git gets them.
  const std::string thp = readFile("/sys/kernel/mm/transparent_hugepage/enabled");
  const size_t open = thp.find('['), close = thp.find(']');
  row("transparent huge pages (/sys/kernel/mm/transparent_hugepage/enabled)",
      open < close && close != std::string::npos ? thp.substr(open + 1, close - open - 1)
                                                 : "not available",
      "");

  // The tree as its last commit holds it, with an index to match: an earlier run's committing
  // rounds leave the repository's own index behind the commits the plain commands made.
  sh("cd '" + repo + "' && git reset -q --hard");
  // Each variant of the index in its own copy, made afresh in each run.
  const std::string git_dir = repo + "/.git";
  // The hook beside this benchmark (a link the build makes to the one beside the service).
  const std::string self =
      trimmed(sh("readlink -f /proc/" + std::to_string(getpid()) + "/exe").out);
  const std::string hook = self.substr(0, self.rfind('/')) + "/treekeeper-fsmonitor";
  const std::vector<std::string> copies{"defaults", "untracked",        "threads",    "v4",
                                        "watchman", "watchman-threads", "watchman-v4"};
  for (const std::string& copy : copies) {
    sh("cp '" + git_dir + "/index' '" + git_dir + "/index." + copy + "'");
  }
  auto index = [&](const std::string& copy) {
    return "GIT_INDEX_FILE=" + git_dir + "/index." + copy;
  };
  // Git's defaults keep an untracked cache that an index has; this copy has none.
  git(repo, {"update-index", "--no-untracked-cache"}, {index("defaults")});
  git(repo, {"update-index", "--index-version", "4"}, {index("v4")});
  git(repo, {"update-index", "--index-version", "4"}, {index("watchman-v4")});

  struct Variant {
    std::string what;
    std::vector<std::string> env;
  };
  auto with = [&](const std::string& copy, std::vector<std::pair<std::string, std::string>> c) {
    std::vector<std::string> env = config(c);
    env.push_back(index(copy));
    return env;
  };
  const std::vector<Variant> variants{
      {"quiet `git status -s`, Git's defaults, ", with("defaults", {})},
      {"   with the untracked cache", with("untracked", {{"core.untrackedCache", "true"}})},
      {"   with the untracked cache and index.threads",
       with("threads", {{"core.untrackedCache", "true"},
                        {"index.threads", "true"},
                        {"index.recordEndOfIndexEntries", "true"},
                        {"index.recordOffsetTable", "true"}})},
      {"   with the untracked cache and index v4", with("v4", {{"core.untrackedCache", "true"}})},
      {"   with the untracked cache and Watchman",
       with("watchman", {{"core.untrackedCache", "true"},
                         {"core.fsmonitor", hook},
                         {"core.fsmonitorHookVersion", "2"}})},
      {"   with the untracked cache, Watchman and index.threads",
       with("watchman-threads", {{"core.untrackedCache", "true"},
                                 {"core.fsmonitor", hook},
                                 {"core.fsmonitorHookVersion", "2"},
                                 {"index.threads", "true"},
                                 {"index.recordEndOfIndexEntries", "true"},
                                 {"index.recordOffsetTable", "true"}})},
      {"   with the untracked cache, Watchman and index v4",
       with("watchman-v4", {{"core.untrackedCache", "true"},
                            {"core.fsmonitor", hook},
                            {"core.fsmonitorHookVersion", "2"}})},
  };
  const Variant& watchman = variants[4];  // the untracked cache and Watchman
  constexpr int kRounds = 5;
  constexpr int kTurns = 9;
  Cost defaults;
  for (const Variant& v : variants) {
    const Cost c = median(kRounds, [&] { git(repo, {"status", "-s"}, v.env); });
    if (defaults.cpu == 0) {
      defaults = c;
    }

    const bool first = defaults.cpu == c.cpu;
    row(first ? v.what + name : v.what, figure(c) + " (" + percentOf(c.cpu, defaults.cpu) + ")",
        "");
  }
  // The service's quiet cycle, in turns with the same status by Git and Watchman alone.
  ROOT = repo;
  auto runCycle = [] { doRun(); };
  auto gitAlone = [&] { git(repo, {"status", "-s"}, watchman.env); };
  runCycle();  // the monitor's first cycle, which also looks without it
  gitAlone();
  const auto [cycles, alones] = costsInTurns(kTurns, runCycle, gitAlone);
  const Cost cycle = medianOf(cycles), alone = medianOf(alones);
  row("quiet cycle as the service runs it, " + name,
      figure(cycle) + " (" + percentOf(cycle.cpu, defaults.cpu) + ")", "<= 25 % of the CPU");
  row("   in turns with it, Git with the untracked cache and Watchman",
      figure(alone) + " (" + percentOf(alone.cpu, defaults.cpu) + ")", "");

  // A committing cycle with one file changed, against the five commands with Git's defaults
  // (on their own copy of the index), taking turns at going first.
  int counter = 0;
  auto change = [&] { writeFile(repo + "/d0/f0.txt", std::to_string(++counter) + "\n"); };
  const std::vector<std::string> plain{index("defaults")};
  auto plainCommands = [&] {
    git(repo, {"status", "-s"}, plain);
    git(repo, {"add", "."}, plain);
    git(repo, {"config", "user.name", "system"}, plain);
    git(repo, {"config", "user.email", "system@example.com"}, plain);
    git(repo, {"commit", "-m", "Update"}, plain);
  };
  const auto [committing, commands] = costsInTurns(kRounds, runCycle, plainCommands, change);
  const Cost meanCycle = meanOf(committing), meanCommands = meanOf(commands);
  row("committing cycle, one file changed, " + name, figure(meanCycle), "");
  row("   the five commands with Git's defaults", figure(meanCommands), "");
  row("   CPU ratio cycle / five commands", percentOf(meanCycle.cpu, meanCommands.cpu), "<= 50 %");
  sh("cd '" + repo + "' && git reset -q --hard");
  sh("cd '" + repo + "' && git reset -q --hard");
  const std::string pid = watchmanPid();
  row("Watchman: resident memory; inotify watches",
      fixed(statusField(std::stoi(pid), "VmRSS") / 1024.0, 0) + " MB; " +
          trimmed(sh("cat /proc/" + pid + "/fdinfo/* 2>/dev/null | grep -c '^inotify wd:'").out),
      "");
  sh("watchman --no-spawn --sockname='" + watchmanState() +
     "/sock' shutdown-server >/dev/null 2>&1");
  for (const std::string& copy : copies) {
    std::remove((git_dir + "/index." + copy).c_str());
  }
  return 0;
}
