/*
 * Helpers shared by the tests: temporary directories, file reading and writing, shell commands
 * through popen, a one-commit repository, polling with a deadline, and /proc inspection. Service
 * starts the treekeeper binary with posix_spawn in a set environment, with stdin from /dev/null
 * and stdout and stderr in capture files. Tests then signal it, poll its log and capture files,
 * and read its descriptors, threads, memory and zombie children. running() reaps the child with
 * WNOHANG and stores its status, and waitForExit turns that status into a shell-style code. The
 * destructor kills and reaps whatever is still running, so no test leaves the service behind.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/treekeeper-test-XXXXXX";
  // mkdtemp rewrites the Xs in place, so pattern then names the directory it made.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make read-only leftovers removable first.
  sh("chmod -R u+rwx '" + path_ + "' 2>/dev/null");
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string; pid file polls rely on this.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void writeScript(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// stderr is merged into out, and status is -1 when popen fails or the shell did not exit normally.
Shell sh(const std::string& command) {
  Shell result{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.out.append(buffer, n);
  }
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void makeRepository(const std::string& dir) {
  std::string q = "'" + dir + "'";
  // Gives a repository on branch main with one commit of first.txt and a local tester identity.
  Shell r = sh("mkdir -p " + q + " && cd " + q +
               " && git init -q -b main . && git config user.name tester"
               " && git config user.email tester@example.com && echo first > first.txt"
               " && git add . && git commit -q -m first");
  if (r.status != 0) {
    throw std::runtime_error("could not make a repository: " + r.out);
  }
}

// Polls every 10 ms; once the deadline has passed, the condition is checked one last time before
// giving up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

double secondsSinceBoot() {
  return std::stod(readFile("/proc/uptime"));
}

int openDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  // Skips "." and "..".
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(dir);
  // Subtracts one for the descriptor that opendir itself holds.
  return count - 1;  // the directory stream's own descriptor
}

bool hasZombieChild() {
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, so the check reaps nothing; with WNOHANG, si_pid stays 0
  // when no child has ended.
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

std::vector<std::string> logMessages(const std::string& log) {
  // Strips the time prefix from ordinary lines, and the colour codes and date from error lines,
  // which keep a plain "ERROR: " prefix.
  static const std::regex standard(R"(^\d\d:\d\d:\d\d\.\d{6} )");
  static const std::regex error(
      "^\x1b\\[0;101mERROR:\x1b\\[0m \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ");
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, error)) {
      lines.push_back("ERROR: " + line.substr(m.length()));
    } else if (std::regex_search(line, m, standard)) {
      lines.push_back(line.substr(m.length()));
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

// Counts matches that do not overlap, resuming after each one.
int countOf(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

Service::Service(Options options) : options_(std::move(options)) {
  std::vector<std::string> env = options_.env;
  std::string out = captures_ / "stdout";
  std::string err = captures_ / "stderr";
  // JOURNAL_STREAM carries the capture file's device and inode.
  if (options_.stdoutIsJournal) {
    // The capture file is made here, so its device and inode are known before the start.
    writeFile(out, "");
    struct stat st {};
    if (stat(out.c_str(), &st) != 0) {
      throw std::runtime_error("stat of the capture file failed");
    }
    env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  }
  // TZ fixes the time zone, HOME points at the capture directory and GIT_CONFIG_NOSYSTEM turns off
  // Git's system-wide configuration.
  env.push_back("TZ=UTC");
  env.push_back("HOME=" + captures_.path());
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  const char* testPath = std::getenv("PATH");
  // An empty path option means the test's own PATH is passed on.
  env.push_back("PATH=" +
                (options_.path.empty() ? std::string(testPath ? testPath : "") : options_.path));
  std::vector<char*> envp;
  // envp points into env's strings, so env must outlive the spawn.
  for (std::string& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int brokenPipe[2] = {-1, -1};
  // Stdout is closed, a pipe whose read end is already closed (so writes fail), or the capture
  // file.
  if (options_.closeStdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (options_.brokenStdout) {
    // O_CLOEXEC keeps the pipe out of the child except as fd 1, since the dup2 copy does not carry
    // the flag.
    if (pipe2(brokenPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    close(brokenPipe[0]);
    posix_spawn_file_actions_adddup2(&actions, brokenPipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, options_.workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The mask set here is inherited across exec, so the service starts with SIGTERM blocked.
  if (options_.blockSigterm) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &blocked);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  }
  // An ignored signal stays ignored across exec, so the test ignores the signals itself for
  // the moment of the spawn; nothing of the test's own can exit or be signalled in that moment.
  struct sigaction ignore;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = 0;
  ignore.sa_handler = SIG_IGN;
  std::vector<struct sigaction> saved(options_.ignoredSignals.size());
  for (size_t i = 0; i < saved.size(); ++i) {
    // The previous dispositions are kept so they can be restored right after the spawn.
    sigaction(options_.ignoredSignals[i], &ignore, &saved[i]);
  }
  // A limit is set by prlimit, which then becomes the service (same process, same pid).
  std::vector<std::string> args{TREEKEEPER_BINARY_PATH};
  // The final order is prlimit and its options, then the launcher, the binary and the extra
  // arguments.
  args.insert(args.begin(), options_.launcher.begin(), options_.launcher.end());
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  if (options_.addressSpaceLimit > 0) {
    args.insert(args.begin(),
                {"/usr/bin/prlimit", "--as=" + std::to_string(options_.addressSpaceLimit), "--"});
  }
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path.
  int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  for (size_t i = 0; i < saved.size(); ++i) {
    sigaction(options_.ignoredSignals[i], &saved[i], nullptr);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end is closed so only the child holds it.
  if (brokenPipe[1] >= 0) {
    close(brokenPipe[1]);
  }
  // The throw comes after the signal dispositions and spawn objects are restored and freed.
  if (rc != 0) {
    throw std::runtime_error("could not start the service");
  }
}

Service::~Service() {
  stop();
}

std::string Service::log() const {
  return readFile(options_.workDir + "/main.log");
}
std::string Service::stdout_() const {
  return readFile(captures_ / "stdout");
}
std::string Service::stderr_() const {
  return readFile(captures_ / "stderr");
}

bool Service::waitForLog(const std::string& text, int times) {
  return waitUntil([&] { return countOf(log(), text) >= times; });
}

// Once the child is reaped, its status is kept and pid_ is set to -1, so later calls return false
// without waiting again.
bool Service::running() {
  if (pid_ < 0) {
    return false;
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

int Service::waitForExit(std::chrono::milliseconds deadline) {
  if (!waitUntil([&] { return !running(); }, deadline)) {
    // On timeout, -1 is returned and the process is left to the destructor.
    return -1;
  }
  // Death by a signal is reported as 128 plus the signal number, so SIGTERM gives 143 as in the
  // shell.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

namespace {

// The least of `sample` over about a quarter of a second.
int leastOver(const std::function<int()>& sample) {
  // Takes up to 51 samples 5 ms apart and stops early at 0; the minimum ignores descriptors or
  // zombies that exist only for a moment.
  int least = sample();
  for (int i = 0; i < 50 && least > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    least = std::min(least, sample());
  }
  return least;
}

}  // namespace

// Returns -1 when the field or the process is absent; stol skips the tab and stops before a unit
// such as " kB".
long statusField(pid_t pid, const std::string& field) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

int Service::descriptorCount() const {
  // The directory iterator lists no "." or ".." entries; an error ends the count.
  std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
  return leastOver([&] {
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(dir, ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
      ++count;
    }
    return count;
  });
}

long Service::residentKb() const {
  return statusField(pid_, "VmRSS");
}
int Service::threadCount() const {
  return static_cast<int>(statusField(pid_, "Threads"));
}

int Service::zombieChildren() const {
  return leastOver([&] { return zombiesNow(); });
}

int Service::zombiesNow() const {
  int zombies = 0;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator("/proc", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    const auto& entry = *it;
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string status = readFile(entry.path() / "status");
    // The leading newline ties each match to the start of a line in /proc status.
    if (status.find("\nPPid:\t" + std::to_string(pid_) + "\n") != std::string::npos &&
        status.find("\nState:\tZ") != std::string::npos) {
      ++zombies;
    }
  }
  return zombies;
}

void Service::signal(int number) {
  // Once the child has been reaped, this does nothing, so no other process gets the signal.
  if (pid_ >= 0) {
    kill(pid_, number);
  }
}

void Service::stop() {
  if (pid_ < 0) {
    return;
  }
  // SIGKILL and a blocking waitpid together ensure no zombie remains.
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  pid_ = -1;
}

}  // namespace testing_support
