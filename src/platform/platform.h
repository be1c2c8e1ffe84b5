#pragma once

// The few things the operating system does for the service. One file per OS implements this
// header; nothing outside src/platform/ calls the system directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "failure.h"

namespace platform {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// The system's message for an error code, as it reads inside a failure description.
std::string reasonText(int code);

// Environment lookup that tells an absent variable (nullopt) from an empty one.
std::optional<std::string> lookupEnv(const char* key);

// The arguments the program was started with, after its own name, in UTF-8.
std::vector<std::string> commandArguments(int argc, char** argv);
// The service's own environment as NAME=value entries, in the order the system keeps them.
std::vector<std::string> environmentEntries();
// Whether the system compares environment names without regard to case (Windows).
extern const bool kEnvironmentIgnoresCase;

// Makes the process fit to run unattended: a closed pipe on a console stream becomes a failed
// write rather than the end of the process, a missing console stream is noted (and its slot
// filled) so that its writer fails every write, and signal state inherited from the parent
// that would hide a child's exit or block a stop request is reset.
void prepareProcess();

// The console's standard output (1) or standard error (2); kNoHandle when the process lacked it
// at start.
Handle consoleHandle(int stream);

// Whether standard output is a stream of systemd's journal: JOURNAL_STREAM, which systemd sets
// for a service whose output goes to the journal, names the device and inode of that stream,
// and they are those of standard output (not of a pipe or file that a child of the service
// was given instead). False where the platform has no journal.
bool stdoutIsJournal();

// Creates or empties the log file for reading and appending; it is never inherited by
// children.
struct OpenResult {
  Handle handle = kNoHandle;
  Failure err;
};
OpenResult createLogFile(const char* name);

// Hands the whole block, given as its pieces in order, to the handle without joining them
// first; `name` is used in the failure description.
struct WriteResult {
  size_t taken = 0;
  Failure err;
};
WriteResult writeAll(Handle handle, std::span<const std::string_view> pieces,
                     std::string_view name);

// Sends `state` (lines of systemd's notification protocol, e.g. "READY=1") as one datagram to
// the service manager's socket, which NOTIFY_SOCKET named at start-up: a path, or an abstract
// name after '@'. Without such a socket, or where the platform has none, it does nothing. A
// failed send is only reported by the result; nothing is retried.
Failure notifyServiceManager(std::string_view state);

[[noreturn]] void exitProcess(int status);

// The process's own id.
int64_t processId();

// Wall-clock time in the machine's local time zone.
struct LocalTime {
  int year, month, day, hour, minute, second;
  int32_t nanosecond;
  int32_t utcOffsetSeconds;
};
LocalTime localNow();

// Sleeps for a span on a monotonic clock; zero or less returns at once.
void sleepFor(int64_t nanoseconds);

// `root` and the relative path `rel` joined and cleaned by the platform's path rules.
std::string joinPath(std::string_view root, std::string_view rel);

// How long ago, on the wall clock, the entry at `path` itself (a symbolic link is not
// followed) was last modified: negative when its time lies in the future. A failed look gives
// the system's reason text alone as the failure's description, and `absent` tells that there
// is no such entry.
struct AgeResult {
  int64_t nanoseconds = 0;
  Failure err;
  bool absent = false;
};
AgeResult entryAge(const std::string& path);

// How long the machine has run since it booted, suspended time included; nullopt when the
// system cannot say.
std::optional<int64_t> sinceBoot();

// Whether the file system that holds `path` may be written by other machines: a network file
// system (NFS, SMB/CIFS, AFS, Ceph, ...), a host's folder shared into a virtual machine (9p,
// virtiofs, vboxsf) or FUSE, behind which any of them may stand. True also when it cannot be
// told.
bool onSharedFileSystem(const std::string& path);

// The entries of the directory at `path`, without "." and "..": each one's name and whether it
// is a directory (a symbolic link to one is not).
struct DirectoryEntry {
  std::string name;
  bool directory = false;
};
struct ListResult {
  std::vector<DirectoryEntry> entries;
  Failure err;
};
ListResult listDirectory(const std::string& path);

// Removes the file or empty directory at `path`.
Failure removePath(const std::string& path);

// Finds the executable for `name` by the platform's program search.
struct SearchResult {
  std::string path;
  Failure err;
};
SearchResult findProgram(std::string_view name);

// The running program's own file as an absolute path; "" where the system cannot say (and on
// Windows, where the file system monitor's hook is not used: Git for Windows has its own).
std::string ownProgramPath();

// Up to `limit` bytes from the start of the file at `path`; `absent` tells that there is no
// such file.
struct ReadResult {
  std::string data;
  Failure err;
  bool absent = false;
};
ReadResult readFileStart(const std::string& path, size_t limit);

// Whether `path` names an executable file (not a directory).
bool isExecutable(const std::string& path);

// Starts `program` with `argv` in directory `dir` and the environment `env` (NAME=value
// entries), standard input from the null device and both output streams on one pipe; returns
// everything the child wrote once it has exited and its output has ended.
struct ChildResult {
  Bytes out;
  Failure err;
};

// When a child's output outgrows the memory the service can have, the read goes on to the end
// of the stream, but only this much of the beginning is kept, and the command fails with this
// description.
inline constexpr size_t kKeptAfterOutOfMemory = 64 * 1024;
// `total` counts in 64 bits: on a 32-bit machine the output can outgrow size_t.
inline Failure outOfMemory(uint64_t total) {
  return Failure::of("out of memory after " + std::to_string(total / 1000000) + " MB of output");
}
ChildResult runChild(const std::string& program, const std::vector<std::string>& argv,
                     const std::string& dir, const std::vector<std::string>& env);

// What a child may be given beyond that (POSIX only): a short text on its standard input, which
// must fit in a pipe's buffer (a few KiB at least), and a time limit in nanoseconds (0: none),
// after which its process group is killed and the wait ends, whoever else holds its output.
struct ChildOptions {
  std::string_view input;
  int64_t timeLimit = 0;
};
ChildResult runChild(const std::string& program, const std::vector<std::string>& argv,
                     const std::string& dir, const std::vector<std::string>& env,
                     const ChildOptions& options);

// The process's working directory.
struct DirectoryResult {
  std::string path;
  Failure err;
};
DirectoryResult currentDirectory();

// Makes sure that `path` is a folder of this process's user that no one else may enter: made
// (0700) when it is missing, refused when it is a link, another user's, or open to others
// (POSIX only).
Failure privateFolder(const std::string& path);

// The process's user id, as a decimal text (POSIX only).
std::string userId();

// Adds `text` at the end of the file at `path`, in one write, creating it readable and writable
// by its owner alone when it is missing (POSIX only).
Failure appendToFile(const std::string& path, std::string_view text);

// The failure description of a child's exit code other than 0: decimal below 65536, otherwise
// hexadecimal.
inline std::string exitStatusText(uint32_t code) {
  if (code < 65536) {
    return "exit status " + std::to_string(code);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (; code != 0; code >>= 4) {
    digits.insert(digits.begin(), kHex[code & 0xF]);
  }
  return "exit status 0x" + digits;
}

}  // namespace platform
