#pragma once

// Helpers for tests that work with real files, real Git and child processes.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Writes an executable shell script with the given body after "#!/bin/sh".
void writeScript(const std::string& path, const std::string& body);

// Runs a shell command line; returns its exit status and what it printed on both streams.
struct Shell {
  int status;
  std::string out;
};
Shell sh(const std::string& command);

// A Git repository in `dir` with one commit of one file, and an identity of its own for the
// test's commits.
void makeRepository(const std::string& dir);

// Polls `condition` until it holds or the deadline passes; returns whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));

// How long this machine has run since its boot, in seconds.
double secondsSinceBoot();

// A numeric field of /proc/PID/status (VmRSS, VmHWM, Threads, ...), or -1.
long statusField(pid_t pid, const std::string& field);

// The number of descriptors this process holds open.
int openDescriptorCount();
// Whether this process has any child that has exited but not been reaped.
bool hasZombieChild();

// The service binary, started as a child in its own working directory with exactly the
// environment given (plus TZ=UTC, HOME and a Git that reads no system or user configuration).
class Service {
 public:
  struct Options {
    std::string workDir;
    std::vector<std::string> env;  // NAME=value entries, ROOT and SCAN_INTERVAL among them
    std::string path;              // PATH for the service; the test's own when empty
    bool closeStdout = false;
    bool brokenStdout = false;  // a pipe whose reading end is already closed
    // Signal state a parent may hand down through exec.
    std::vector<int> ignoredSignals;
    bool blockSigterm = false;
    long addressSpaceLimit = 0;     // bytes; 0 for none
    std::vector<std::string> args;  // the arguments after the program's name
    // JOURNAL_STREAM set as systemd sets it for a service whose standard output is the journal:
    // naming the file that standard output is captured in.
    bool stdoutIsJournal = false;
    // A program and its arguments that start the service in their own place by exec (unshare,
    // setpriv), so the pid stays the service's.
    std::vector<std::string> launcher;
  };
  explicit Service(Options options);
  ~Service();

  std::string log() const;      // main.log
  std::string stdout_() const;  // what reached standard output
  std::string stderr_() const;  // what reached standard error
  // Waits until main.log holds `text` `times` times; returns whether it did in time.
  bool waitForLog(const std::string& text, int times = 1);
  // Waits for the process to end on its own; returns its exit status, or -1 on timeout.
  int waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  bool running();
  pid_t pid() const { return pid_; }
  // Read from /proc while the service runs. A cycle holds a pipe and a child for a moment, so
  // the descriptor and zombie counts are the least seen over a short while: what lasts.
  int descriptorCount() const;
  int zombieChildren() const;  // children that exited and were not reaped
  long residentKb() const;
  int threadCount() const;
  void stop();
  void signal(int number);

 private:
  int zombiesNow() const;

  Options options_;
  TempDir captures_;  // standard output, standard error and HOME of the service
  pid_t pid_ = -1;
  int status_ = -1;
};

// The lines of a log with their headers taken off: a standard line "09:05:03.042117 text"
// gives "text", an error line gives "ERROR: text", and a line without a header (the second line
// of a message of several) stays as it is. A header of the wrong shape leaves the line whole.
std::vector<std::string> logMessages(const std::string& log);

// How often `needle` stands in `haystack`.
int countOf(const std::string& haystack, const std::string& needle);

}  // namespace testing_support
