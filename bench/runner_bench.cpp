// The Git runner against the bare cost of starting git: runs doStatus in a clean repository
// and, in the same run and interleaved with it, a minimal loop that spawns `git status -s` and
// waits. Prints both rates and their ratio (runner / minimal; 1.00 means no cost of its own).
//
// Usage: runner_bench [commands per side, default 400]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sync/git.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void minimalStatus(const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 01, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  char* argv[] = {const_cast<char*>("git"), const_cast<char*>("status"), const_cast<char*>("-s"),
                  nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "git", &actions, nullptr, argv, environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 400;
  char pattern[] = "/tmp/treekeeper-bench-XXXXXX";
  ROOT = mkdtemp(pattern);
  std::string setup = "cd '" + ROOT +
                      "' && git init -q . && echo x > f && git add f && "
                      "git -c user.name=b -c user.email=b@example.com commit -qm init";
  if (std::system(setup.c_str()) != 0) {
    std::fprintf(stderr, "could not make the repository\n");
    return 1;
  }

  // Rounds alternate between the two sides, so that drift in the machine's load hits both.
  constexpr int kRound = 20;
  Clock::duration runner{}, minimal{};
  for (int done = 0; done < total; done += kRound) {
    auto t0 = Clock::now();
    for (int i = 0; i < kRound; ++i) {
      if (doStatus().err) {
        std::fprintf(stderr, "doStatus failed\n");
        return 1;
      }
    }
    auto t1 = Clock::now();
    for (int i = 0; i < kRound; ++i) {
      minimalStatus(ROOT);
    }
    auto t2 = Clock::now();
    runner += t1 - t0;
    minimal += t2 - t1;
  }

  auto perSecond = [&](Clock::duration d) {
    return total / std::chrono::duration<double>(d).count();
  };
  std::printf("%-34s %10s\n", "git status -s, commands per second", "");
  std::printf("%-34s %10.1f\n", "  doStatus (the runner)", perSecond(runner));
  std::printf("%-34s %10.1f\n", "  minimal spawn and wait", perSecond(minimal));
  std::printf("%-34s %10.3f  (target >= 0.97)\n", "  ratio runner / minimal",
              perSecond(runner) / perSecond(minimal));
  std::system(("rm -rf '" + ROOT + "'").c_str());
  return 0;
}
