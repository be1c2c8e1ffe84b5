// Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "path.h"
#include "platform/platform.h"

extern char** environ;

namespace platform {

namespace {

bool consolePresent[3] = {true, true, true};

// strerror's text with its first letter lower-cased, so that it reads well after a colon.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Failure pathFailure(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reasonText(code);
  return Failure::of(std::move(text));
}

void closeQuietly(int fd) {
  if (fd >= 0) {
    close(fd);  // nothing useful can be done about a failed close of our own copy
  }
}

bool isExecutableFile(const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0 && !S_ISDIR(st->st_mode) && (st->st_mode & 0111) != 0;
}

// Reads what is there on `fd` into `out`, straight into the buffer's free room; false once
// the stream has ended or failed (`err` then says how). When memory runs out, `out` keeps only
// its beginning and the rest of the stream is read and dropped, so the child can finish;
// `total` counts every byte for the failure's description.
bool readSome(int fd, Bytes& out, uint64_t& total, bool& dropping, Failure& err) {
  constexpr size_t kRead = 64 * 1024;
  char discard[16 * 1024];
  char* room = dropping ? nullptr : out.spare(kRead);
  if (room == nullptr && !dropping) {
    dropping = true;
    total = out.size();
    out.keepFirst(kKeptAfterOutOfMemory);
  }
  ssize_t n = dropping ? read(fd, discard, sizeof discard) : read(fd, room, out.spareSize());
  if (n > 0) {
    if (dropping) {
      total += static_cast<uint64_t>(n);
    } else {
      out.commit(static_cast<size_t>(n));
    }
    return true;
  }
  if (n < 0 && errno == EINTR) {
    return true;
  }
  if (n < 0) {
    err = Failure::of("read |0: " + reasonText(errno));
  } else if (dropping) {
    err = outOfMemory(total);
  }
  return false;
}

// A stop request (SIGTERM, or SIGINT from a terminal) that came while a Git command ran: the
// signal's number. The handler only sets it; the wait below passes the signal on.
volatile sig_atomic_t stopSignal = 0;
extern "C" void noteStop(int signo) {
  stopSignal = signo;
}
// Only there so that a child's end interrupts the wait: by default SIGCHLD is not delivered.
extern "C" void noteChildEnd(int) {}

// How long a stop waits for the Git command under way in all. Git removes its lock files at
// once on SIGTERM; five seconds leave room for a loaded machine and still end the service
// before a container runtime's SIGKILL (docker stop waits 10 s).
constexpr int64_t kStopWait = int64_t{5} * 1000000000;
// How long of that a stop lets the command end on its own before it passes the signal on. A
// command that is not interrupted leaves nothing behind; and Git has a moment at its start in
// which a signal ends it with its first lock file made but no handler yet to remove it (one
// SIGTERM in a hundred at random moments of a status left index.lock).
constexpr int64_t kStopGrace = int64_t{3} * 1000000000;
// How often a stop looks whether the rest of the command's process group (a hook, the commit's
// gc and its children) has ended after Git itself: their ends wake nothing here.
constexpr int64_t kGroupPoll = int64_t{10} * 1000000;

int64_t monotonicNow() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// While a child runs, the stop signals and SIGCHLD are blocked but for the moments the service
// waits for the child, when they arrive atomically with the wait (ppoll): no stop request is
// lost between a test and a wait. Outside a command they keep their defaults and end the
// service at once, as when it sleeps. An ignored SIGINT stays ignored: nohup and a script's
// background jobs ignore it on purpose.
struct CaughtSignals {
  sigset_t mask;
  struct sigaction term, interrupt, child;
};

// (sigprocmask and sigaction fail only for a bad signal number or set, which these are not.)
CaughtSignals catchSignals() {
  CaughtSignals saved{};
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &saved.mask);
  stopSignal = 0;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = noteStop;
  sigaction(SIGTERM, &action, &saved.term);
  sigaction(SIGINT, nullptr, &saved.interrupt);
  if (saved.interrupt.sa_handler != SIG_IGN) {
    sigaction(SIGINT, &action, nullptr);
  }
  action.sa_handler = noteChildEnd;
  action.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, &saved.child);
  return saved;
}

// Puts the signals back; after a stop request the service then ends as that signal ends it, so
// that its parent sees the same status (143 from a shell for SIGTERM) as for a stop while it
// sleeps.
void releaseSignals(const CaughtSignals& saved) {
  sigaction(SIGTERM, &saved.term, nullptr);
  sigaction(SIGINT, &saved.interrupt, nullptr);
  sigaction(SIGCHLD, &saved.child, nullptr);
  const int stop = stopSignal;
  sigprocmask(SIG_SETMASK, &saved.mask, nullptr);  // a signal that waited ends the process here
  if (stop != 0) {
    signal(stop, SIG_DFL);
    raise(stop);
  }
}

// Whether a process of the group `pgid` is still there (a zombie counts until it is reaped).
bool groupAlive(pid_t pgid) {
  return kill(-pgid, 0) == 0 || errno == EPERM;
}

// Reads the child's output to its end and waits for the child's exit. The child leads a process
// group of its own, which holds everything the command started: its hooks, and the gc --auto
// that a commit runs in the foreground. On a stop request the command first has kStopGrace to
// end on its own; then the signal goes to that whole group, and the wait lasts until the group
// is empty, at most kStopWait in all (not until the end of the output, which a process that
// left the group may hold). `status` is set once the child is
// reaped. At `giveUpAt` on the monotonic clock (0: never) the group is killed and the wait
// ends once the child is reaped; `timedOut` tells that it came to that.
Failure awaitChild(pid_t pid, int readEnd, const sigset_t& waitMask, int64_t giveUpAt, Bytes& out,
                   std::optional<int>& status, bool& timedOut) {
  Failure readErr;
  bool open = true;
  bool dropping = false;
  // Counted in 64 bits: a 32-bit machine's Git may write more than 4 GiB.
  uint64_t total = 0;
  bool stopping = false;
  bool signalled = false;
  int64_t deadline = 0;
  int64_t graceEnd = 0;
  for (;;) {
    if (!status) {
      int raw = 0;
      const pid_t waited = waitpid(pid, &raw, WNOHANG);
      if (waited == pid) {
        status = raw;
      } else if (waited < 0 && errno != EINTR) {
        return Failure::of("wait: " + reasonText(errno));
      }
    }
    if (stopSignal != 0 && !stopping) {
      stopping = true;
      deadline = monotonicNow() + kStopWait;
      graceEnd = monotonicNow() + kStopGrace;
    }
    // Git has ended, or had its time: the signal goes to what is left of the group.
    if (stopping && !signalled && (status || monotonicNow() >= graceEnd)) {
      signalled = true;
      kill(-pid, stopSignal);  // fails only when the whole group has ended already
    }
    const bool othersLeft = stopping && status && groupAlive(pid);
    if (status && (!open || stopping) && !othersLeft) {
      return readErr;
    }
    if (giveUpAt != 0 && !stopping && monotonicNow() >= giveUpAt) {
      timedOut = true;
      kill(-pid, SIGKILL);  // fails only when the whole group has ended already
      while (!status) {
        int raw = 0;
        const pid_t waited = waitpid(pid, &raw, 0);
        if (waited == pid) {
          status = raw;
        } else if (waited < 0 && errno != EINTR) {
          return Failure::of("wait: " + reasonText(errno));
        }
      }
      return readErr;
    }
    int64_t wakeAt = stopping ? (signalled ? deadline : graceEnd) : giveUpAt;
    if (stopping) {
      if (deadline - monotonicNow() <= 0) {
        return readErr;
      }
      if (othersLeft) {
        wakeAt = std::min(deadline, monotonicNow() + kGroupPoll);
      }
    }
    struct timespec left {};
    if (wakeAt != 0) {
      const int64_t remaining = std::max<int64_t>(wakeAt - monotonicNow(), 0);
      left = {static_cast<time_t>(remaining / 1000000000),
              static_cast<long>(remaining % 1000000000)};
    }
    pollfd output{readEnd, POLLIN, 0};
    const int ready = ppoll(&output, open ? 1 : 0, wakeAt != 0 ? &left : nullptr, &waitMask);
    if (ready < 0 && errno != EINTR) {
      readErr = Failure::of("poll |0: " + reasonText(errno));
      open = false;
    } else if (ready > 0 && open) {
      open = readSome(readEnd, out, total, dropping, readErr);
    }
  }
}

}  // namespace

std::string reasonText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return lowerFirst(strerror_r(code, buffer, sizeof buffer));
}

std::optional<std::string> lookupEnv(const char* key) {
  const char* value = std::getenv(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::vector<std::string> commandArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    entries.emplace_back(*e);
  }
  return entries;
}

const bool kEnvironmentIgnoresCase = false;

void prepareProcess() {
  signal(SIGPIPE, SIG_IGN);
  // A fixed threshold: blocks from 256 KiB up are mapped pages of their own, which realloc
  // moves by remapping instead of copying, and which go back to the system when freed. (By
  // default glibc raises the threshold after the first large free, up to 32 MiB.)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // A parent's signal state survives exec. With SIGCHLD ignored the kernel reaps every Git
  // child before its exit status can be read; a blocked SIGTERM, SIGINT or SIGHUP would keep
  // a stop request from ending the process.
  signal(SIGCHLD, SIG_DFL);
  // An ignored SIGTERM would leave a supervisor no polite way to stop the service. SIGHUP and
  // SIGINT stay as inherited: nohup and a script's background jobs ignore them on purpose.
  signal(SIGTERM, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A missing console stream gets /dev/null in its slot, so that no descriptor opened later
  // (the log file, a pipe) can land on 0, 1 or 2 and be mistaken for it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    consolePresent[fd] = false;
    int filler = open("/dev/null", O_RDWR);
    if (filler >= 0 && filler != fd) {
      // Only possible when a lower slot is still free; put it where it belongs.
      dup2(filler, fd);
      close(filler);
    }
  }
}

Handle consoleHandle(int stream) {
  if (stream < 0 || stream > 2 || !consolePresent[stream]) {
    return kNoHandle;
  }
  return stream;
}

bool stdoutIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) {
    return false;
  }
  // "DEVICE:INODE", both in decimal.
  char* end = nullptr;
  errno = 0;
  unsigned long long device = std::strtoull(stream, &end, 10);
  if (errno != 0 || end == stream || *end != ':') {
    return false;
  }
  const char* inodeText = end + 1;
  unsigned long long inode = std::strtoull(inodeText, &end, 10);
  if (errno != 0 || end == inodeText || *end != '\0') {
    return false;
  }
  struct stat st {};
  if (!consolePresent[1] || fstat(1, &st) != 0) {
    return false;
  }
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

OpenResult createLogFile(const char* name) {
  // Appending: every write lands at the current end, so when another program empties the file
  // in place (logrotate's copytruncate) the next line starts it again instead of leaving a
  // hole as long as the old log.
  // Only a regular file reached without a link will do: whoever could write the folder before
  // (the previous owner of an instance's log folder) may have left a link to someone else's
  // file, which would be emptied and overwritten, or a FIFO, on which the open or a write
  // would block the service for good. O_NONBLOCK keeps the open itself from waiting.
  int fd =
      open(name, O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) {
    int code = errno;
    struct stat st {};
    // A socket cannot be opened at all; say what it is rather than "no such device".
    if (code == ENXIO && lstat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
      return {kNoHandle, Failure::of(std::string("open ") + name + ": not a regular file")};
    }
    return {kNoHandle, pathFailure("open", name, code)};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {kNoHandle, Failure::of(std::string("open ") + name + ": not a regular file")};
  }
  return {fd, {}};
}

WriteResult writeAll(Handle handle, std::span<const std::string_view> pieces,
                     std::string_view name) {
  if (handle == kNoHandle) {
    return {0, pathFailure("write", name, EBADF)};
  }
  // One gather write for the whole block where the system takes it, and again from where it
  // stopped when it takes less (a pipe, a signal) or the block has more pieces than IOV_MAX.
  size_t taken = 0;
  size_t index = 0;   // the first piece not yet written whole
  size_t offset = 0;  // how much of it is written
  struct iovec vectors[IOV_MAX];
  for (;;) {
    int count = 0;
    for (size_t i = index; i < pieces.size() && count < IOV_MAX; ++i) {
      const size_t from = i == index ? offset : 0;
      if (pieces[i].size() > from) {
        vectors[count++] = {const_cast<char*>(pieces[i].data() + from), pieces[i].size() - from};
      }
    }
    if (count == 0) {
      return {taken, {}};
    }
    ssize_t n = writev(static_cast<int>(handle), vectors, count);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return {taken, pathFailure("write", name, errno)};
    }
    if (n == 0) {
      return {taken, Failure::of("short write")};
    }
    taken += static_cast<size_t>(n);
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      const size_t rest = pieces[index].size() - offset;
      if (left < rest) {
        offset += left;
        break;
      }
      left -= rest;
      ++index;
      offset = 0;
    }
  }
}

namespace {

// The service manager's socket, as NOTIFY_SOCKET named it when the first notification was sent.
struct NotifyTarget {
  int fd = -1;
  sockaddr_un address{};
  socklen_t length = 0;
};

NotifyTarget openNotifyTarget() {
  NotifyTarget target;
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || (name[0] != '/' && name[0] != '@')) {
    return target;
  }
  const size_t size = std::strlen(name);
  if (size < 2 || size >= sizeof target.address.sun_path) {
    return target;
  }
  target.address.sun_family = AF_UNIX;
  std::memcpy(target.address.sun_path, name, size);
  if (name[0] == '@') {
    target.address.sun_path[0] = '\0';  // an abstract name: no file, no trailing NUL
  }
  target.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
  target.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return target;
}

}  // namespace

Failure notifyServiceManager(std::string_view state) {
  static const NotifyTarget target = openNotifyTarget();
  if (target.fd < 0) {
    return {};
  }
  // MSG_NOSIGNAL and MSG_DONTWAIT: a socket that vanished or filled up costs this one message,
  // never the process or its loop.
  ssize_t sent;
  do {
    sent = sendto(target.fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*>(&target.address), target.length);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    return Failure::of("notify: " + reasonText(errno));
  }
  return {};
}

void exitProcess(int status) {
  _exit(status);
}

int64_t processId() {
  return getpid();
}

LocalTime localNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int32_t>(now.tv_nsec),
          static_cast<int32_t>(local.tm_gmtoff)};
}

void sleepFor(int64_t nanoseconds) {
  if (nanoseconds <= 0) {
    return;
  }
  // An absolute deadline makes a wake-up by a signal resume with exactly the time that remains.
  // time_t has 64 bits, so even the largest span (about 292 years) cannot overflow it.
  static_assert(sizeof(time_t) >= 8, "32-bit Linux needs _TIME_BITS=64 (CMakeLists.txt)");
  struct timespec deadline {};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
  deadline.tv_nsec += static_cast<long>(nanoseconds % 1000000000);
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

std::string joinPath(std::string_view root, std::string_view rel) {
  std::string joined(root);
  joined += '/';
  joined += rel;
  return cleanPath(joined);
}

AgeResult entryAge(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return {0, Failure::of(reasonText(errno)), errno == ENOENT};
  }
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // A file system may date an entry centuries away (tmpfs takes the year 2611), further than
  // 2^63 ns from now: such an age is counted as the farthest there is, either way.
  constexpr int64_t kBillion = 1000000000;
  const int64_t farthest = now.tv_sec >= st.st_mtim.tv_sec ? INT64_MAX : INT64_MIN;
  int64_t seconds = 0;
  int64_t age = 0;
  if (__builtin_sub_overflow(int64_t{now.tv_sec}, int64_t{st.st_mtim.tv_sec}, &seconds) ||
      __builtin_mul_overflow(seconds, kBillion, &age) ||
      __builtin_add_overflow(age, int64_t{now.tv_nsec} - st.st_mtim.tv_nsec, &age)) {
    return {farthest, {}};
  }
  return {age, {}};
}

std::optional<int64_t> sinceBoot() {
  struct timespec up {};
  if (clock_gettime(CLOCK_BOOTTIME, &up) != 0) {
    return std::nullopt;
  }
  return int64_t{up.tv_sec} * 1000000000 + up.tv_nsec;
}

bool onSharedFileSystem(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) {
    return true;
  }
  // The kernel's magic numbers (linux/magic.h and the file systems' own sources).
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x0BD00BD0:  // Lustre
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x47504653:  // GPFS
    case 0x01021997:  // 9p
    case 0x6A656A63:  // virtiofs
    case 0x786F4256:  // vboxsf
    case 0x65735546:  // FUSE (sshfs, GlusterFS, ... or a local one: no telling)
      return true;
    default:
      return false;
  }
}

ListResult listDirectory(const std::string& path) {
  ListResult result;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    result.err = pathFailure("open", path, errno);
    return result;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        result.err = pathFailure("readdir", path, errno);
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      directory =
          fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    result.entries.push_back({std::string(name), directory});
  }
  closedir(dir);
  return result;
}

Failure removePath(const std::string& path) {
  if (unlink(path.c_str()) == 0) {
    return {};
  }
  int fileErr = errno;
  if (rmdir(path.c_str()) == 0) {
    return {};
  }
  int dirErr = errno;
  // Report the directory removal's reason unless the path was not a directory at all.
  return pathFailure("remove", path, dirErr != ENOTDIR ? dirErr : fileErr);
}

std::string ownProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) {
    return "";
  }
  return std::string(buffer, static_cast<size_t>(n));
}

ReadResult readFileStart(const std::string& path, size_t limit) {
  ReadResult result;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.absent = errno == ENOENT;
    result.err = pathFailure("open", path, errno);
    return result;
  }
  result.data.resize(limit);
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = read(fd, result.data.data() + got, limit - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      result.err = pathFailure("read", path, errno);
      break;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  result.data.resize(got);
  closeQuietly(fd);
  return result;
}

bool isExecutable(const std::string& path) {
  struct stat st {};
  return isExecutableFile(path, &st);
}

SearchResult findProgram(std::string_view name) {
  const std::string quoted = "exec: \"" + std::string(name) + "\": ";
  const char* pathVar = std::getenv("PATH");
  std::string_view entries = pathVar == nullptr ? "" : pathVar;
  if (entries.empty()) {
    return {"", Failure::of(quoted + "executable file not found in $PATH")};
  }

  std::vector<std::string> dirs;
  for (size_t start = 0;;) {
    size_t colon = entries.find(':', start);
    std::string_view dir = entries.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    dirs.emplace_back(dir.empty() ? "." : dir);
    if (colon == std::string_view::npos) {
      break;
    }
    start = colon + 1;
  }

  for (size_t i = 0; i < dirs.size(); ++i) {
    std::string candidate = dirs[i] + "/" + std::string(name);
    struct stat found {};
    if (!isExecutableFile(candidate, &found)) {
      continue;
    }
    if (dirs[i][0] == '/') {
      return {candidate, {}};
    }
    // Found only relative to the current directory: never run it, unless a later absolute
    // entry leads to that very file.
    for (size_t j = i + 1; j < dirs.size(); ++j) {
      if (dirs[j][0] != '/') {
        continue;
      }
      std::string confirmed = dirs[j] + "/" + std::string(name);
      struct stat other {};
      if (isExecutableFile(confirmed, &other) && other.st_dev == found.st_dev &&
          other.st_ino == found.st_ino) {
        return {confirmed, {}};
      }
    }
    return {"", Failure::of(quoted + "cannot run executable found relative to current directory")};
  }
  return {"", Failure::of(quoted + "executable file not found in $PATH")};
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& argv,
                     const std::string& dir, const std::vector<std::string>& env) {
  return runChild(program, argv, dir, env, ChildOptions{});
}

namespace {

// A descriptor from which the child reads `input` and then the end: the null device, or a pipe
// that already holds the whole text (it is written before the child starts, so it must fit).
int openInput(std::string_view input, Failure& err) {
  if (input.empty()) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      err = pathFailure("open", "/dev/null", errno);
    }
    return fd;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    err = Failure::of("pipe: " + reasonText(errno));
    return -1;
  }
  ssize_t n = -1;
  if (fcntl(fds[1], F_SETFL, O_NONBLOCK) == 0) {
    do {
      n = write(fds[1], input.data(), input.size());
    } while (n < 0 && errno == EINTR);
  }
  if (n < 0 || static_cast<size_t>(n) != input.size()) {
    err = n < 0 ? Failure::of("write |0: " + reasonText(errno))
                : Failure::of("write |0: input longer than a pipe holds");
    closeQuietly(fds[0]);
    closeQuietly(fds[1]);
    return -1;
  }
  closeQuietly(fds[1]);
  return fds[0];
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& argv,
                     const std::string& dir, const std::vector<std::string>& env,
                     const ChildOptions& options) {
  const int64_t giveUpAt = options.timeLimit > 0 ? monotonicNow() + options.timeLimit : 0;
  Failure inputErr;
  int inputFd = openInput(options.input, inputErr);
  if (inputFd < 0) {
    return {"", inputErr};
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    int code = errno;
    closeQuietly(inputFd);
    return {"", Failure::of("pipe: " + reasonText(code))};
  }
  const int readEnd = pipeFds[0];
  const int writeEnd = pipeFds[1];

  struct stat dirStat {};
  if (stat(dir.c_str(), &dirStat) != 0) {
    int code = errno;
    closeQuietly(inputFd);
    closeQuietly(writeEnd);
    closeQuietly(readEnd);
    return {"", pathFailure("chdir", dir, code)};
  }

  // The child gets exactly these three descriptors: ours are all close-on-exec, and anything
  // the service inherited without that flag is closed too. It also starts with an empty signal
  // mask and every signal at its default: the service's ignored SIGPIPE would otherwise
  // survive the exec.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd, 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attr, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attr, &signals);
  // A process group of its own, which a stop signals as a whole (see awaitChild).
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& e : env) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);

  const CaughtSignals saved = catchSignals();
  sigset_t waitMask = saved.mask;
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGCHLD);
  pid_t pid = 0;
  int spawnErr = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  closeQuietly(inputFd);
  closeQuietly(writeEnd);
  if (spawnErr != 0) {
    closeQuietly(readEnd);
    releaseSignals(saved);
    return {"", pathFailure("fork/exec", program, spawnErr)};
  }

  // Read to the end of the stream: that comes only when the child and everything that
  // inherited its output have closed it.
  ChildResult result;
  std::optional<int> status;
  bool timedOut = false;
  Failure err = awaitChild(pid, readEnd, waitMask, giveUpAt, result.out, status, timedOut);
  closeQuietly(readEnd);
  releaseSignals(saved);

  if (timedOut) {
    result.err =
        Failure::of("timed out after " + std::to_string(options.timeLimit / 1000000000) + " s");
  } else if (!status) {
    result.err = err;
  } else if (WIFSIGNALED(*status)) {
    result.err = Failure::of("signal: " + lowerFirst(strsignal(WTERMSIG(*status))));
  } else if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
    result.err = Failure::of(exitStatusText(static_cast<uint32_t>(WEXITSTATUS(*status))));
  } else {
    result.err = err;
  }
  return result;
}

DirectoryResult currentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return {"", Failure::of("getcwd: " + reasonText(errno))};
    }
    buffer.resize(buffer.size() * 2);
  }
  return {buffer.data(), {}};
}

Failure privateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return pathFailure("mkdir", path, errno);
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return pathFailure("lstat", path, errno);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return Failure::of(path + ": not a folder of this user's alone");
  }
  return {};
}

std::string userId() {
  return std::to_string(geteuid());
}

Failure appendToFile(const std::string& path, std::string_view text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    return pathFailure("open", path, errno);
  }
  const std::string_view pieces[] = {text};
  WriteResult written = writeAll(fd, pieces, path);
  if (close(fd) != 0 && !written.err) {
    return pathFailure("close", path, errno);
  }
  return written.err;
}

}  // namespace platform
