// crashfs: a file system for crash tests that loses, on a simulated power cut, whatever a real
// disk may lose.
//
//   crashfs BACKING MOUNTPOINT
//
// It serves the folder BACKING at MOUNTPOINT (FUSE, single-threaded, in the foreground). BACKING
// always holds what would be on the disk after a power cut:
//
//  - File data reaches BACKING only when the file is synced (fsync or fdatasync). Until then
//    every write, truncation and size change of a file lives in this process's memory, and
//    reads, sizes and modification times are served from there.
//  - Namespace and metadata operations (create, mkdir, rename, link, unlink, rmdir, symlink,
//    chmod, chown, utimens) reach BACKING at once, in the order they come. A file created and
//    renamed but never synced is therefore on the disk, empty: the "object file is empty" and
//    zero-length ref of a real power cut.
//
// This is the model of a journaling file system (ext4 with data=ordered, XFS) whose journal
// has committed every namespace operation while the written data had not been flushed yet, the
// worst case for file data. A stricter model would also lose or reorder namespace operations
// that no fsync of their directory made durable (a journal replayed to some earlier point), and
// would keep or tear some unsynced pages instead of dropping them all; neither is modelled.
//
// Control, through extended attributes of the mount's top folder:
//   setxattr(MOUNTPOINT, "user.crashfs", "cut")  the power cut: every unsynced change is
//       forgotten and every later operation fails with EIO, as a dead disk would; BACKING is
//       then the disk after the cut. When the call returns the cut has happened: operations
//       are served one at a time, so each one came wholly before it or fails.
//   getxattr(MOUNTPOINT, "user.crashfs.report")   "syncs N dropped-files N dropped-bytes N".
//
// A new mount of BACKING is the machine after its restart.

#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

// A file's identity on the backing file system, which renames and hard links keep.
using Key = std::pair<dev_t, ino_t>;

// The state of a file that has changed since it was last synced.
struct Unsynced {
  std::string data;
  timespec mtime;
  timespec ctime;
};

std::string backing;
std::map<Key, Unsynced> unsynced;
std::map<Key, int> openCount;
bool cut = false;
long syncs = 0;
long droppedFiles = 0;
long droppedBytes = 0;

std::string real(const char* path) {
  return backing + path;
}

Key keyOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// The unsynced state of the file open as `fd`, made from the backing file on first use.
Unsynced* changed(int fd, int* err) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *err = -errno;
    return nullptr;
  }
  auto it = unsynced.find(keyOf(st));
  if (it != unsynced.end()) {
    return &it->second;
  }
  Unsynced u{std::string(static_cast<size_t>(st.st_size), '\0'), st.st_mtim, st.st_ctim};
  size_t done = 0;
  while (done < u.data.size()) {
    ssize_t n = pread(fd, u.data.data() + done, u.data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      *err = -errno;
      return nullptr;
    }
    if (n == 0) {
      u.data.resize(done);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return &unsynced.emplace(keyOf(st), std::move(u)).first->second;
}

// Forgets the unsynced state of a file whose last name is about to go and that nobody holds
// open: the backing file system may give its inode number to the next new file.
void forgetIfLastName(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1 &&
      openCount[keyOf(st)] == 0) {
    unsynced.erase(keyOf(st));
    openCount.erase(keyOf(st));
  }
}

void overlay(struct stat* st) {
  auto it = unsynced.find(keyOf(*st));
  if (S_ISREG(st->st_mode) && it != unsynced.end()) {
    st->st_size = static_cast<off_t>(it->second.data.size());
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_mtim = it->second.mtime;
    st->st_ctim = it->second.ctime;
  }
}

int fsGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int rc = fi != nullptr ? fstat(static_cast<int>(fi->fh), st) : lstat(real(path).c_str(), st);
  if (rc != 0) {
    return -errno;
  }
  overlay(st);
  return 0;
}

int fsAccess(const char* path, int mask) {
  if (cut) {
    return -EIO;
  }
  return access(real(path).c_str(), mask) == 0 ? 0 : -errno;
}

int fsReadlink(const char* path, char* buf, size_t size) {
  if (cut) {
    return -EIO;
  }
  ssize_t n = readlink(real(path).c_str(), buf, size - 1);
  if (n < 0) {
    return -errno;
  }
  buf[n] = '\0';
  return 0;
}

// Namespace and metadata operations reach the backing folder at once.
int ownToCaller(const std::string& path) {
  fuse_context* caller = fuse_get_context();
  return lchown(path.c_str(), caller->uid, caller->gid) == 0 ? 0 : -errno;
}

int fsMkdir(const char* path, mode_t mode) {
  if (cut) {
    return -EIO;
  }
  if (mkdir(real(path).c_str(), mode) != 0) {
    return -errno;
  }
  return ownToCaller(real(path));
}

int fsUnlink(const char* path) {
  if (cut) {
    return -EIO;
  }
  forgetIfLastName(real(path));
  return unlink(real(path).c_str()) == 0 ? 0 : -errno;
}

int fsRmdir(const char* path) {
  if (cut) {
    return -EIO;
  }
  return rmdir(real(path).c_str()) == 0 ? 0 : -errno;
}

int fsSymlink(const char* target, const char* path) {
  if (cut) {
    return -EIO;
  }
  if (symlink(target, real(path).c_str()) != 0) {
    return -errno;
  }
  return ownToCaller(real(path));
}

int fsRename(const char* from, const char* to, unsigned int flags) {
  if (cut) {
    return -EIO;
  }
  if (flags == 0) {
    forgetIfLastName(real(to));
  }
  return renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags) == 0 ? 0
                                                                                         : -errno;
}

int fsLink(const char* from, const char* to) {
  if (cut) {
    return -EIO;
  }
  return link(real(from).c_str(), real(to).c_str()) == 0 ? 0 : -errno;
}

int fsChmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int rc = fi != nullptr ? fchmod(static_cast<int>(fi->fh), mode) : chmod(real(path).c_str(), mode);
  return rc == 0 ? 0 : -errno;
}

int fsChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int rc = fi != nullptr ? fchown(static_cast<int>(fi->fh), uid, gid)
                         : lchown(real(path).c_str(), uid, gid);
  return rc == 0 ? 0 : -errno;
}

int fsUtimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int rc = fi != nullptr ? futimens(static_cast<int>(fi->fh), tv)
                         : utimensat(AT_FDCWD, real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) {
    return -errno;
  }
  struct stat st {};
  rc = fi != nullptr ? fstat(static_cast<int>(fi->fh), &st) : lstat(real(path).c_str(), &st);
  auto it = rc == 0 ? unsynced.find(keyOf(st)) : unsynced.end();
  if (it != unsynced.end()) {
    it->second.mtime = st.st_mtim;
    it->second.ctime = st.st_ctim;
  }
  return 0;
}

// File data: kept in memory until the file is synced.
int opened(int fd, fuse_file_info* fi) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = -errno;
    close(fd);
    return err;
  }
  ++openCount[keyOf(st)];
  fi->fh = static_cast<uint64_t>(fd);
  if ((fi->flags & O_TRUNC) != 0 && S_ISREG(st.st_mode)) {
    int err = 0;
    Unsynced* u = changed(fd, &err);
    if (u == nullptr) {
      return err;
    }
    u->data.clear();
    u->mtime = u->ctime = now();
  }
  return 0;
}

// The backing file is opened for reading and writing whatever the caller asked for (the kernel
// has checked the caller's access already), without O_TRUNC or O_APPEND, which act on the
// unsynced state instead.
int openBacking(const std::string& path, int flags, mode_t mode) {
  int base = (flags & ~(O_ACCMODE | O_TRUNC | O_APPEND)) | O_CLOEXEC;
  int fd = open(path.c_str(), base | O_RDWR, mode);
  if (fd < 0 && (errno == EACCES || errno == EISDIR || errno == ETXTBSY || errno == EROFS)) {
    fd = open(path.c_str(), base | (flags & O_ACCMODE), mode);
  }
  return fd;
}

int fsOpen(const char* path, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int fd = openBacking(real(path), fi->flags & ~O_CREAT, 0);
  if (fd < 0) {
    return -errno;
  }
  return opened(fd, fi);
}

int fsCreate(const char* path, mode_t mode, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int fd = openBacking(real(path), fi->flags | O_CREAT, mode);
  if (fd < 0) {
    return -errno;
  }
  if (int err = ownToCaller(real(path))) {
    close(fd);
    return err;
  }
  return opened(fd, fi);
}

int fsRead(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int fd = static_cast<int>(fi->fh);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return -errno;
  }
  auto it = unsynced.find(keyOf(st));
  if (it == unsynced.end()) {
    ssize_t n = pread(fd, buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
  }
  const std::string& data = it->second.data;
  if (static_cast<size_t>(off) >= data.size()) {
    return 0;
  }
  size_t n = std::min(size, data.size() - static_cast<size_t>(off));
  std::memcpy(buf, data.data() + off, n);
  return static_cast<int>(n);
}

int fsWrite(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int err = 0;
  Unsynced* u = changed(static_cast<int>(fi->fh), &err);
  if (u == nullptr) {
    return err;
  }
  size_t end = static_cast<size_t>(off) + size;
  if (u->data.size() < end) {
    u->data.resize(end, '\0');
  }
  std::memcpy(u->data.data() + off, buf, size);
  u->mtime = u->ctime = now();
  return static_cast<int>(size);
}

int fsTruncate(const char* path, off_t size, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int fd =
      fi != nullptr ? static_cast<int>(fi->fh) : open(real(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -errno;
  }
  int err = 0;
  Unsynced* u = changed(fd, &err);
  if (u != nullptr) {
    u->data.resize(static_cast<size_t>(size), '\0');
    u->mtime = u->ctime = now();
  }
  if (fi == nullptr) {
    close(fd);
  }
  return err;
}

// Writes the file's unsynced state to the backing file: from now on it survives a cut.
int fsFsync(const char*, int, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  int fd = static_cast<int>(fi->fh);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return -errno;
  }
  ++syncs;
  auto it = unsynced.find(keyOf(st));
  if (it == unsynced.end()) {
    return 0;
  }
  const Unsynced& u = it->second;
  size_t done = 0;
  while (done < u.data.size()) {
    ssize_t n = pwrite(fd, u.data.data() + done, u.data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      return -errno;
    }
    done += static_cast<size_t>(n);
  }
  const timespec times[2] = {{0, UTIME_OMIT}, u.mtime};
  if (ftruncate(fd, static_cast<off_t>(u.data.size())) != 0 || futimens(fd, times) != 0) {
    return -errno;
  }
  unsynced.erase(it);
  return 0;
}

int fsFlush(const char*, fuse_file_info*) {
  return cut ? -EIO : 0;
}

int fsRelease(const char*, fuse_file_info* fi) {
  int fd = static_cast<int>(fi->fh);
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    Key key = keyOf(st);
    if (--openCount[key] <= 0) {
      openCount.erase(key);
      if (st.st_nlink == 0) {
        unsynced.erase(key);
      }
    }
  }
  close(fd);
  return 0;
}

int fsOpendir(const char* path, fuse_file_info* fi) {
  if (cut) {
    return -EIO;
  }
  DIR* dir = opendir(real(path).c_str());
  if (dir == nullptr) {
    return -errno;
  }
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

int fsReaddir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
              fuse_readdir_flags) {
  if (cut) {
    return -EIO;
  }
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  rewinddir(dir);
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buf, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
      return -ENOMEM;
    }
  }
  return errno != 0 ? -errno : 0;
}

int fsReleasedir(const char*, fuse_file_info* fi) {
  closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

// Namespace operations are durable already.
int fsFsyncdir(const char*, int, fuse_file_info*) {
  return cut ? -EIO : 0;
}

int fsStatfs(const char*, struct statvfs* st) {
  if (cut) {
    return -EIO;
  }
  return statvfs(backing.c_str(), st) == 0 ? 0 : -errno;
}

void powerCut() {
  for (const auto& [key, u] : unsynced) {
    ++droppedFiles;
    droppedBytes += static_cast<long>(u.data.size());
  }
  unsynced.clear();
  cut = true;
}

int fsSetxattr(const char* path, const char* name, const char* value, size_t size, int) {
  if (std::strcmp(path, "/") == 0 && std::strcmp(name, "user.crashfs") == 0 &&
      std::string(value, size) == "cut") {
    powerCut();
    return 0;
  }
  return cut ? -EIO : -ENOTSUP;
}

int fsGetxattr(const char* path, const char* name, char* value, size_t size) {
  if (std::strcmp(path, "/") != 0 || std::strcmp(name, "user.crashfs.report") != 0) {
    return cut ? -EIO : -ENODATA;
  }
  char report[128];
  int n = std::snprintf(report, sizeof report, "syncs %ld dropped-files %ld dropped-bytes %ld",
                        syncs, droppedFiles, droppedBytes);
  if (size == 0) {
    return n;
  }
  if (static_cast<size_t>(n) > size) {
    return -ERANGE;
  }
  std::memcpy(value, report, static_cast<size_t>(n));
  return n;
}

int fsListxattr(const char*, char*, size_t) {
  return cut ? -EIO : 0;
}

void* fsInit(fuse_conn_info*, fuse_config* cfg) {
  cfg->use_ino = 1;
  // A removed file that is still open is removed at once, not renamed to .fuse_hidden*, which
  // Git would see; its operations then come with the handle alone.
  cfg->hard_remove = 1;
  cfg->nullpath_ok = 1;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crashfs BACKING MOUNTPOINT\n");
    return 2;
  }
  char* resolved = realpath(argv[1], nullptr);
  if (resolved == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  backing = resolved;
  free(resolved);
  if (backing == "/") {
    backing.clear();
  }

  fuse_operations ops{};
  ops.getattr = fsGetattr;
  ops.readlink = fsReadlink;
  ops.mkdir = fsMkdir;
  ops.unlink = fsUnlink;
  ops.rmdir = fsRmdir;
  ops.symlink = fsSymlink;
  ops.rename = fsRename;
  ops.link = fsLink;
  ops.chmod = fsChmod;
  ops.chown = fsChown;
  ops.truncate = fsTruncate;
  ops.open = fsOpen;
  ops.read = fsRead;
  ops.write = fsWrite;
  ops.statfs = fsStatfs;
  ops.flush = fsFlush;
  ops.release = fsRelease;
  ops.fsync = fsFsync;
  ops.setxattr = fsSetxattr;
  ops.getxattr = fsGetxattr;
  ops.listxattr = fsListxattr;
  ops.opendir = fsOpendir;
  ops.readdir = fsReaddir;
  ops.releasedir = fsReleasedir;
  ops.fsyncdir = fsFsyncdir;
  ops.init = fsInit;
  ops.access = fsAccess;
  ops.create = fsCreate;
  ops.utimens = fsUtimens;

  // Foreground and single-threaded: operations are served one at a time, so a cut falls
  // between two of them. The kernel checks permissions against the modes served here.
  char* args[] = {argv[0],
                  argv[2],
                  const_cast<char*>("-f"),
                  const_cast<char*>("-s"),
                  const_cast<char*>("-o"),
                  const_cast<char*>("default_permissions,fsname=crashfs")};
  return fuse_main(6, args, &ops, nullptr);
}
