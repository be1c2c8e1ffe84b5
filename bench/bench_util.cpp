#include "bench_util.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "logging/setup.h"
#include "support.h"

extern char** environ;

namespace bench {

FILE* table = stdout;

void header() {
  std::fprintf(table, "| %-62s | %-26s | %-16s |\n", "measure", "figure", "target");
  std::fprintf(table, "|%s|%s|%s|\n", std::string(64, '-').c_str(), std::string(28, '-').c_str(),
               std::string(18, '-').c_str());
}

void row(const std::string& what, const std::string& figure, const std::string& target) {
  std::fprintf(table, "| %-62s | %-26s | %-16s |\n", what.c_str(), figure.c_str(), target.c_str());
  std::fflush(table);
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

void spawnGit(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid;
  if (posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void fiveCommands(const std::string& repo) {
  spawnGit(repo, {"status", "-s"});
  spawnGit(repo, {"add", "."});
  spawnGit(repo, {"config", "user.name", "system"});
  spawnGit(repo, {"config", "user.email", "system@example.com"});
  spawnGit(repo, {"commit", "-am", "Update"});
}

bool setUpInProcessLogging(const std::string& logDir) {
  table = fdopen(dup(1), "w");
  if (table == nullptr || chdir(logDir.c_str()) != 0 || !freopen("/dev/null", "w", stdout) ||
      !freopen("/dev/null", "w", stderr)) {
    return false;
  }
  logging::setUp();
  return true;
}

}  // namespace bench
