// Windows. Wide-character system calls throughout; UTF-8 inside the program.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <set>

#include "path.h"
#include "platform/platform.h"
#include "platform/windows_detail.h"

namespace platform {

namespace windows {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) {
    return {};
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

namespace {

std::wstring upper(std::wstring text) {
  if (!text.empty()) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  }
  return text;
}

// The name of an entry NAME=value. Names of the hidden per-drive entries begin with '=' (as in
// "=C:=C:\work"), so the separator is looked for after the first character.
std::wstring entryName(const std::wstring& entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

}  // namespace

std::vector<std::wstring> adjustEnvironment(const std::vector<std::wstring>& entries,
                                            const std::wstring& systemRoot) {
  std::vector<std::wstring> kept;
  std::set<std::wstring> seen;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (seen.insert(upper(entryName(*it))).second) {
      kept.push_back(*it);
    }
  }
  std::vector<std::wstring> out(kept.rbegin(), kept.rend());
  if (seen.count(L"SYSTEMROOT") == 0) {
    out.push_back(L"SYSTEMROOT=" + systemRoot);
  }
  return out;
}

std::wstring commandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    std::wstring a = widen(arg);
    if (!line.empty()) {
      line += L' ';
    }
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += a;
      continue;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : a) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes count only before a quote: there they are doubled, and the quote escaped.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

Launch launchFor(const std::string& program, const std::vector<std::string>& argv,
                 const std::wstring& systemDirectory) {
  const std::wstring path = widen(program);
  const std::wstring ext = path.size() >= 4 ? upper(path.substr(path.size() - 4)) : L"";
  if (ext != L".BAT" && ext != L".CMD") {
    return {path, commandLine(argv)};
  }
  // With /s, cmd takes everything between the first and the last quote as the command.
  std::wstring line = L"cmd.exe /d /s /c \"\"" + path + L"\"";
  if (argv.size() > 1) {
    line += L' ' + commandLine(std::vector<std::string>(argv.begin() + 1, argv.end()));
  }
  line += L'"';
  return {systemDirectory + L"\\cmd.exe", line};
}

int64_t ageInNanoseconds(uint64_t nowTicks, uint64_t thenTicks) {
  constexpr uint64_t kMaxTicks = static_cast<uint64_t>(INT64_MAX) / 100;
  if (nowTicks >= thenTicks) {
    const uint64_t ticks = nowTicks - thenTicks;
    return ticks > kMaxTicks ? INT64_MAX : static_cast<int64_t>(ticks * 100);
  }
  const uint64_t ticks = thenTicks - nowTicks;
  return ticks > kMaxTicks ? INT64_MIN : -static_cast<int64_t>(ticks * 100);
}

}  // namespace windows

using windows::narrow;
using windows::widen;

namespace {

bool consoleMissing[3] = {false, false, false};

Failure pathFailure(std::string_view op, std::string_view path, DWORD code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reasonText(static_cast<int>(code));
  return Failure::of(std::move(text));
}

HANDLE asHandle(Handle h) {
  return reinterpret_cast<HANDLE>(h);
}
Handle fromHandle(HANDLE h) {
  return reinterpret_cast<Handle>(h);
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isAbsolute(std::string_view p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  return (p.size() >= 3 && p[1] == ':' && sep(p[2])) || (p.size() >= 2 && sep(p[0]) && sep(p[1]));
}

bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& x, const BY_HANDLE_FILE_INFORMATION& y) {
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// Why a log file that is a link is refused, in the words the POSIX build gives (ELOOP).
constexpr const char* kLinkRefused = "too many levels of symbolic links";

// What an open handle, opened without following a reparse point, shows.
enum class Entry { kFile, kFilteredFile, kLink, kDirectory, kOther };

Entry entryAt(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) {
    return Entry::kOther;  // a pipe, a device
  }
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
      return Entry::kOther;
    }
    // A name surrogate (a symbolic link, a junction) stands for another entry; any other reparse
    // point marks a file that a file-system filter keeps (a cloud or a deduplicated file).
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
      return Entry::kLink;
    }
    return directory ? Entry::kDirectory : Entry::kFilteredFile;
  }
  return directory ? Entry::kDirectory : Entry::kFile;
}

bool sameFile(const std::wstring& a, const std::wstring& b) {
  auto identify = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      return false;
    }
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return identify(a, &x) && identify(b, &y) && sameIdentity(x, y);
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// The service's own environment entries, as the system keeps them.
std::vector<std::wstring> ownEnvironment() {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) {
    return entries;
  }
  for (const wchar_t* p = block; *p != L'\0'; p += entries.back().size() + 1) {
    entries.emplace_back(p);
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

constexpr uint64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns since 1601

uint64_t ticksOf(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The machine's time zone as Windows keeps it (the zone set for the system, with its
// daylight-saving rules for `year`), never the TZ variable: the C runtime reads TZ in a syntax
// of its own and misreads the Unix forms that a Unix-style shell or a container may export.
// With automatic adjustment for daylight saving turned off, the zone's fixed rules stand.
TIME_ZONE_INFORMATION machineZone(WORD year) {
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID) {
    return zone;  // UTC
  }
  if (!dynamic.DynamicDaylightTimeDisabled &&
      GetTimeZoneInformationForYear(year, &dynamic, &zone)) {
    return zone;
  }
  // No rules by year for this zone (a zone that is not among the system's named zones has
  // none): its own fixed rules.
  zone.Bias = dynamic.Bias;
  std::copy(std::begin(dynamic.StandardName), std::end(dynamic.StandardName),
            std::begin(zone.StandardName));
  zone.StandardDate = dynamic.StandardDate;
  zone.StandardBias = dynamic.StandardBias;
  std::copy(std::begin(dynamic.DaylightName), std::end(dynamic.DaylightName),
            std::begin(zone.DaylightName));
  zone.DaylightDate = dynamic.DaylightDate;
  zone.DaylightBias = dynamic.DaylightBias;
  return zone;
}

// Git's output is held in address space reserved once, as much as the system could ever
// commit, and committed as the output grows: the block never moves, so what was read is never
// copied. (The C runtime's realloc copies a growing block, which held a large output twice.)
size_t reservationSize() {
  static const size_t size = [] {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
      return size_t{1} << 30;
    }
    // The commit limit (memory and page file), within a quarter of the free address space.
    return static_cast<size_t>(std::min(status.ullTotalPageFile, status.ullAvailVirtual / 4));
  }();
  return size;
}

size_t pageSize() {
  static const size_t size = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
  }();
  return size;
}

// One reservation, its pages decommitted, kept for the next command: commands run one after
// another, so each one's output reuses the same address space.
std::atomic<char*> keptReservation{nullptr};

void reservedRelease(char* data, size_t capacity) {
  if (data == nullptr) {
    return;
  }
  if (capacity > 0) {
    VirtualFree(data, capacity, MEM_DECOMMIT);
  }
  char* none = nullptr;
  if (!keptReservation.compare_exchange_strong(none, data)) {
    VirtualFree(data, 0, MEM_RELEASE);
  }
}

char* reservedResize(char* data, size_t /*size*/, size_t& capacity, size_t want) {
  if (want > reservationSize()) {
    return nullptr;
  }
  if (data == nullptr) {
    data = keptReservation.exchange(nullptr);
    if (data == nullptr) {
      data =
          static_cast<char*>(VirtualAlloc(nullptr, reservationSize(), MEM_RESERVE, PAGE_NOACCESS));
    }
    if (data == nullptr) {
      return nullptr;
    }
    capacity = 0;
  }
  const size_t pages = (want + pageSize() - 1) / pageSize() * pageSize();
  if (pages > capacity) {
    if (VirtualAlloc(data + capacity, pages - capacity, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      if (capacity == 0) {
        reservedRelease(data, 0);
      }
      return nullptr;
    }
  } else if (pages < capacity) {
    VirtualFree(data + pages, capacity - pages, MEM_DECOMMIT);
  }
  capacity = pages;
  return data;
}

constexpr BytesStorage kReservedStorage{reservedResize, reservedRelease};

// A failed read of the pipe, unless it is the end of the stream.
Failure readFailure(DWORD code) {
  if (code == ERROR_BROKEN_PIPE) {
    return {};
  }
  return Failure::of("read |0: " + reasonText(static_cast<int>(code)));
}

// After memory ran out while `out` was filled from `pipe`: gives back all of `out` but its
// beginning, reads the rest of the stream into a small buffer and drops it, and describes what
// happened.
Failure drainAfterOutOfMemory(HANDLE pipe, Bytes& out) {
  uint64_t total = out.size();
  out.keepFirst(kKeptAfterOutOfMemory);
  char discard[16 * 1024];
  DWORD n = 0;
  while (ReadFile(pipe, discard, sizeof discard, &n, nullptr)) {
    total += n;
  }
  if (Failure err = readFailure(GetLastError())) {
    return err;
  }
  return outOfMemory(total);
}

// Reads `pipe` to its end into `out`, straight into the buffer's free room, at most 64 KiB at
// a time (a pipe seldom hands over more in one read): a read may touch every page it is given
// before it fills any, and committed pages cost memory only once touched. When memory runs
// out the rest is read and dropped, so the child can finish; `out` then keeps only its
// beginning.
Failure readToEnd(HANDLE pipe, Bytes& out) {
  constexpr DWORD kRead = 64 * 1024;
  for (;;) {
    char* room = out.spare(kRead);
    if (room == nullptr) {
      return drainAfterOutOfMemory(pipe, out);
    }
    DWORD n = 0;
    if (!ReadFile(pipe, room, kRead, &n, nullptr)) {
      return readFailure(GetLastError());
    }
    out.commit(n);
  }
}

// The Git child while one runs, for the console's stop events.
std::atomic<HANDLE> runningChild{nullptr};

// How long a stop waits for the Git command under way (see the POSIX build for the figure).
constexpr DWORD kStopWaitMs = 5000;

// Ctrl+C, Ctrl+Break and the console's close reach every process of the console, Git too,
// which removes its lock files on them. While Git runs, the service waits for it (a bounded
// time; Windows itself ends a closing console's processes after about five seconds) and then
// ends as Ctrl+C ends a console program. Otherwise the default ends the service at once.
BOOL WINAPI onConsoleStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  HANDLE child = runningChild.load();
  if (child == nullptr) {
    return FALSE;
  }
  WaitForSingleObject(child, kStopWaitMs);
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

std::string reasonText(int code) {
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* buffer = nullptr;
  // US English first; the system's default language when it has no English text.
  DWORD n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code),
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0) {
    n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                       reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  if (n == 0 || buffer == nullptr) {
    return "winapi error #" + std::to_string(static_cast<DWORD>(code));
  }
  std::wstring text(buffer, n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) {
    text.pop_back();
  }
  return narrow(text);
}

std::optional<std::string> lookupEnv(const char* key) {
  std::wstring name = widen(key);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

std::vector<std::string> commandArguments(int, char**) {
  // The C runtime's argv is in the ANSI code page; the wide command line has every character.
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return args;
  }
  for (int i = 1; i < count; ++i) {
    args.push_back(narrow(wide[i]));
  }
  LocalFree(wide);
  return args;
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  for (const std::wstring& entry : ownEnvironment()) {
    entries.push_back(narrow(entry));
  }
  return entries;
}

const bool kEnvironmentIgnoresCase = true;

void prepareProcess() {
  // Without the handler (no console at all) a stop ends the service at once, as before.
  (void)SetConsoleCtrlHandler(onConsoleStop, TRUE);
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = GetStdHandle(ids[i]);
    consoleMissing[i] = h == nullptr || h == INVALID_HANDLE_VALUE;
  }
}

Handle consoleHandle(int stream) {
  if (stream < 1 || stream > 2 || consoleMissing[stream]) {
    return kNoHandle;
  }
  HANDLE h = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return h == nullptr || h == INVALID_HANDLE_VALUE ? kNoHandle : fromHandle(h);
}

bool stdoutIsJournal() {
  return false;
}

OpenResult createLogFile(const char* name) {
  const std::wstring path = widen(name);
  const std::string op = std::string("open ") + name + ": ";
  // The entry itself is opened, never what a symbolic link or a junction leads to, and what it
  // is comes from the open handle, so nothing can be swapped in between; it is emptied only
  // once it has proved to be a regular file. Others may read and write it while the service
  // runs, but not delete or rename it; no child process inherits the handle.
  auto open = [&](DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  };
  HANDLE h = open(OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Nothing was opened. A directory, or a link to one, cannot be opened as a file; the
    // entry's own attributes tell which it is.
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (code == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES) {
      if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return {kNoHandle, Failure::of(op + kLinkRefused)};
      }
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {kNoHandle, Failure::of(op + "is a directory")};
      }
    }
    return {kNoHandle, pathFailure("open", name, code)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  Entry entry = entryAt(h, info);
  if (entry == Entry::kFilteredFile) {
    // A file that a file-system filter keeps is written through its filter: it is opened again
    // the usual way and kept only when that reaches the very same file (the first handle, still
    // open, keeps its identity from passing to another).
    HANDLE through = open(OPEN_EXISTING, 0);
    BY_HANDLE_FILE_INFORMATION again{};
    const bool same = through != INVALID_HANDLE_VALUE && entryAt(through, again) == Entry::kFile &&
                      sameIdentity(info, again);
    CloseHandle(h);
    h = through;
    entry = same ? Entry::kFile : Entry::kOther;
  }
  if (entry != Entry::kFile) {
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
    return {kNoHandle, Failure::of(op + (entry == Entry::kLink        ? kLinkRefused
                                         : entry == Entry::kDirectory ? "is a directory"
                                                                      : "not a regular file"))};
  }
  // Just opened, the file position is at its start.
  if (!SetEndOfFile(h)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return {kNoHandle, pathFailure("open", name, code)};
  }
  return {fromHandle(h), {}};
}

WriteResult writeAll(Handle handle, std::span<const std::string_view> pieces,
                     std::string_view name) {
  if (handle == kNoHandle) {
    return {0, pathFailure("write", name, ERROR_INVALID_HANDLE)};
  }
  HANDLE h = asHandle(handle);
  DWORD mode = 0;
  const bool console = GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
  // Windows has no gather write for files and pipes, so each piece is written where it lies,
  // one after the other; the channel's lock keeps the line whole. An interactive console shows
  // UTF-16 right whatever its code page: there each piece is converted in small parts, each
  // ending at a character boundary, so a large output is never held twice. The console's mode
  // stays as it is.
  size_t taken = 0;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      size_t part = std::min<size_t>(piece.size(), console ? 64 * 1024 : 1u << 30);
      if (console) {
        while (part < piece.size() && part > 0 &&
               (static_cast<unsigned char>(piece[part]) & 0xC0) == 0x80) {
          --part;  // not inside a character
        }
        if (part == 0) {
          part = std::min<size_t>(piece.size(), 64 * 1024);
        }
        std::wstring text = widen(piece.substr(0, part));
        for (size_t done = 0; done < text.size();) {
          DWORD written = 0;
          if (!WriteConsoleW(h, text.data() + done, static_cast<DWORD>(text.size() - done),
                             &written, nullptr)) {
            return {taken, pathFailure("write", name, GetLastError())};
          }
          done += written;
        }
      } else {
        DWORD written = 0;
        if (!WriteFile(h, piece.data(), static_cast<DWORD>(part), &written, nullptr)) {
          return {taken, pathFailure("write", name, GetLastError())};
        }
        if (written == 0) {
          return {taken, Failure::of("short write")};
        }
        part = written;
      }
      taken += part;
      piece.remove_prefix(part);
    }
  }
  return {taken, {}};
}

Failure notifyServiceManager(std::string_view) {
  // Windows' service manager has no such protocol; a console program has nothing to tell.
  return {};
}

void exitProcess(int status) {
  ExitProcess(static_cast<UINT>(status));
}

int64_t processId() {
  return static_cast<int64_t>(GetCurrentProcessId());
}

LocalTime localNow() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  SYSTEMTIME utc{};
  FileTimeToSystemTime(&now, &utc);
  SYSTEMTIME local = utc;
  TIME_ZONE_INFORMATION zone = machineZone(utc.wYear);
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
    local = utc;
  } else if (local.wYear != utc.wYear) {
    // Around New Year the rules of the local year are the ones that hold.
    zone = machineZone(local.wYear);
    if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
      local = utc;
    }
  }
  // Both sides carry the same milliseconds, and a zone's bias is whole minutes, so the
  // difference is the offset exactly.
  FILETIME utcTicks{}, localTicks{};
  SystemTimeToFileTime(&utc, &utcTicks);
  SystemTimeToFileTime(&local, &localTicks);
  const int64_t offsetTicks =
      static_cast<int64_t>(ticksOf(localTicks)) - static_cast<int64_t>(ticksOf(utcTicks));
  const int32_t nanos = static_cast<int32_t>(ticksOf(now) % kTicksPerSecond * 100);
  return {local.wYear,   local.wMonth,
          local.wDay,    local.wHour,
          local.wMinute, local.wSecond,
          nanos,         static_cast<int32_t>(offsetTicks / static_cast<int64_t>(kTicksPerSecond))};
}

void sleepFor(int64_t nanoseconds) {
  if (nanoseconds <= 0) {
    return;
  }
  // Milliseconds on the tick count, which setting the clock does not move. Even the largest
  // span (about 292 years) fits beside the count in 64 bits.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(nanoseconds / 1000000) +
                             (nanoseconds % 1000000 != 0 ? 1 : 0);
  for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0x7FFFFFFF)));
  }
}

std::string joinPath(std::string_view root, std::string_view rel) {
  // A drive prefix (one character and a colon) stays as it is; a bare drive gets no separator,
  // so the path stays relative to that drive's current directory.
  std::string volume;
  std::string joined;
  if (root.size() >= 2 && root[1] == ':') {
    volume = std::string(root.substr(0, 2));
    joined = std::string(root.substr(2));
    if (!joined.empty()) {
      joined += '/';
    }
  } else {
    joined = std::string(root) + '/';
  }
  joined += rel;
  for (char& c : joined) {
    c = c == '\\' ? '/' : c;
  }
  std::string cleaned = cleanPath(joined);
  for (char& c : cleaned) {
    c = c == '/' ? '\\' : c;
  }
  return volume + cleaned;
}

AgeResult entryAge(const std::string& path) {
  // The attributes and times of the entry itself: a reparse point is not followed.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = GetLastError();
    return {0, Failure::of(reasonText(static_cast<int>(code))),
            code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND};
  }
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return {windows::ageInNanoseconds(ticksOf(now), ticksOf(data.ftLastWriteTime)), {}};
}

std::optional<int64_t> sinceBoot() {
  // Milliseconds since the system started, time asleep and hibernated included. After a
  // shutdown with fast startup the kernel resumes from hibernation, so the count reaches back
  // further than the user's boot: fewer locks count as older than it, never more.
  return static_cast<int64_t>(GetTickCount64()) * 1000000;
}

bool onSharedFileSystem(const std::string& path) {
  wchar_t volume[MAX_PATH + 1] = L"";
  if (!GetVolumePathNameW(widen(path).c_str(), volume, MAX_PATH + 1)) {
    return true;
  }
  const UINT type = GetDriveTypeW(volume);
  return type == DRIVE_REMOTE || type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR;
}

ListResult listDirectory(const std::string& path) {
  ListResult result;
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileW((widen(path) + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    result.err = pathFailure("open", path, GetLastError());
    return result;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    // A junction or a directory link is a reparse point: not followed.
    const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                           (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    result.entries.push_back({narrow(name), directory});
  } while (FindNextFileW(h, &found));
  const DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) {
    result.err = pathFailure("readdir", path, code);
  }
  return result;
}

Failure removePath(const std::string& path) {
  std::wstring w = widen(path);
  if (DeleteFileW(w.c_str())) {
    return {};
  }
  DWORD fileErr = GetLastError();
  if (RemoveDirectoryW(w.c_str())) {
    return {};
  }
  DWORD dirErr = GetLastError();
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return pathFailure("remove", path, dirErr);
  }
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
    // A read-only file goes too, once its mark is cleared.
    if (SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
      if (DeleteFileW(w.c_str())) {
        return {};
      }
      fileErr = GetLastError();
    }
  }
  return pathFailure("remove", path, fileErr);
}

std::string ownProgramPath() {
  return "";
}

DirectoryResult currentDirectory() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  if (n == 0 || n >= MAX_PATH) {
    return {"",
            Failure::of("GetCurrentDirectory: " + reasonText(static_cast<int>(GetLastError())))};
  }
  return {narrow(std::wstring_view(buffer, n)), {}};
}

ReadResult readFileStart(const std::string& path, size_t limit) {
  ReadResult result;
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    result.absent = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    result.err = pathFailure("open", path, code);
    return result;
  }
  result.data.resize(limit);
  size_t got = 0;
  while (got < limit) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(limit - got, 1 << 20));
    if (!ReadFile(h, result.data.data() + got, want, &n, nullptr)) {
      result.err = pathFailure("read", path, GetLastError());
      break;
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  result.data.resize(got);
  CloseHandle(h);
  return result;
}

bool isExecutable(const std::string& path) {
  return isFile(widen(path));
}

SearchResult findProgram(std::string_view name) {
  const std::string quoted = "exec: \"" + std::string(name) + "\": ";
  std::vector<std::string> extensions;
  std::string pathExt = lookupEnv("PATHEXT").value_or("");
  for (std::string& ext : split(pathExt, ';')) {
    if (!ext.empty()) {
      extensions.push_back(ext.front() == '.' ? ext : "." + ext);
    }
  }
  if (extensions.empty()) {
    extensions = {".com", ".exe", ".bat", ".cmd"};
  }
  auto lookIn = [&](const std::string& dir) -> std::string {
    for (const std::string& ext : extensions) {
      const bool separated = dir.back() == '\\' || dir.back() == '/';
      std::string candidate = dir + (separated ? "" : "\\") + std::string(name) + ext;
      if (isFile(widen(candidate))) {
        return candidate;
      }
    }
    return "";
  };

  std::vector<std::string> dirs;
  for (std::string& entry : split(lookupEnv("PATH").value_or(""), ';')) {
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (!entry.empty()) {
      dirs.push_back(entry);
    }
  }

  // The service's own current directory comes first, unless the environment asks to skip it.
  std::string match;
  bool relative = true;
  if (!lookupEnv("NoDefaultCurrentDirectoryInExePath")) {
    match = lookIn(".");
  }
  for (size_t i = 0; match.empty() && i < dirs.size(); ++i) {
    match = lookIn(dirs[i]);
    relative = !isAbsolute(dirs[i]);
  }
  if (match.empty()) {
    return {"", Failure::of(quoted + "executable file not found in %PATH%")};
  }
  if (!relative) {
    return {match, {}};
  }
  // Found relative to the current directory: never started, unless an absolute entry leads to
  // that very file, which is then started by that path.
  for (const std::string& dir : dirs) {
    if (!isAbsolute(dir)) {
      continue;
    }
    std::string confirmed = lookIn(dir);
    if (!confirmed.empty() && sameFile(widen(confirmed), widen(match))) {
      return {confirmed, {}};
    }
  }
  return {"", Failure::of(quoted + "cannot run executable found relative to current directory")};
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& argv,
                     const std::string& dir, const std::vector<std::string>& env) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (nul == INVALID_HANDLE_VALUE) {
    return {"", pathFailure("open", "NUL", GetLastError())};
  }
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0) ||
      !SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    DWORD code = GetLastError();
    CloseHandle(nul);
    if (readEnd != nullptr) {
      CloseHandle(readEnd);
      CloseHandle(writeEnd);
    }
    return {"", Failure::of("pipe: " + reasonText(static_cast<int>(code)))};
  }

  std::vector<std::wstring> wideEnv;
  for (const std::string& entry : env) {
    wideEnv.push_back(widen(entry));
  }
  std::wstring envBlock;
  for (const std::wstring& entry :
       windows::adjustEnvironment(wideEnv, widen(lookupEnv("SYSTEMROOT").value_or("")))) {
    envBlock += entry;
    envBlock += L'\0';
  }
  envBlock += L'\0';

  std::wstring wideDir = widen(dir);
  if (GetFileAttributesW(wideDir.c_str()) == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    CloseHandle(nul);
    CloseHandle(writeEnd);
    CloseHandle(readEnd);
    return {"", pathFailure("chdir", dir, code)};
  }

  // Only the null device and the pipe's write end reach the child.
  HANDLE inherited[2] = {nul, writeEnd};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listBuffer(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
  bool listReady = InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                   UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                             sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = nul;
  info.StartupInfo.hStdOutput = writeEnd;
  info.StartupInfo.hStdError = writeEnd;
  info.lpAttributeList = list;
  wchar_t systemDirectory[MAX_PATH] = L"";
  GetSystemDirectoryW(systemDirectory, MAX_PATH);
  windows::Launch launch = windows::launchFor(program, argv, systemDirectory);
  // Without a console of its own (Task Scheduler, a shortcut, a service wrapper) the service
  // starts Git with none either; otherwise every command would open a console window. With a
  // console, Git shares it as before; its output comes through the pipe either way.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (GetConsoleWindow() == nullptr) {
    flags |= CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION process{};
  BOOL started = listReady && CreateProcessW(launch.application.c_str(), launch.commandLine.data(),
                                             nullptr, nullptr, TRUE, flags, envBlock.data(),
                                             wideDir.c_str(), &info.StartupInfo, &process);
  DWORD startErr = GetLastError();
  if (listReady) {
    DeleteProcThreadAttributeList(list);
  }
  CloseHandle(nul);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return {"", pathFailure("fork/exec", program, startErr)};
  }
  CloseHandle(process.hThread);
  runningChild.store(process.hProcess);

  // Read to the end of the stream: that comes when every holder of the write end has closed it.
  ChildResult result{Bytes(kReservedStorage), {}};
  Failure readErr = readToEnd(readEnd, result.out);
  CloseHandle(readEnd);

  DWORD exitCode = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_FAILED ||
      !GetExitCodeProcess(process.hProcess, &exitCode)) {
    result.err = Failure::of("wait: " + reasonText(static_cast<int>(GetLastError())));
  } else if (exitCode != 0) {
    result.err = Failure::of(exitStatusText(exitCode));
  } else {
    result.err = readErr;
  }
  runningChild.store(nullptr);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace platform
