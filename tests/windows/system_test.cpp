// treekeeper.exe driven as a child process against a fake git.exe, as a user would run it.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_detail.h"
#include "service.h"
#include "win_support.h"

namespace {

using namespace win_support;
using platform::windows::widen;

class WindowsService : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"work", "repo", "repo\\.git", "bin", "ctl"}) {
      CreateDirectoryA((dir_ / d).c_str(), nullptr);
    }
    CopyFileW(widen(hostPath(FAKE_GIT_EXE)).c_str(), widen(dir_ / "bin\\git.exe").c_str(), FALSE);
    root_ = dir_ / "repo";
  }

  std::vector<std::string> settings() {
    // ROOT as a Windows user writes it, with backslashes and a trailing one.
    return {"ROOT=" + root_ + "\\", "SCAN_INTERVAL=1h", "PATH=" + (dir_ / "bin"),
            "FAKE_GIT_CTL=" + (dir_ / "ctl")};
  }

  std::string lockPath() const { return root_ + "\\.git\\index.lock"; }

  TempDir dir_;
  std::string root_;
};

TEST_F(WindowsService, RunsACycleThroughGit) {
  writeFile(dir_ / "ctl\\status.out", " M notes.txt\n");
  writeFile(dir_ / "ctl\\commit.out", "[main 1234567] Update\n 1 file changed\n");
  Service service(dir_ / "work", settings());
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();

  Lines lines = messages(service.log());
  ASSERT_EQ(lines.size(), 9u) << service.log();
  std::string normalised = root_;
  for (char& c : normalised) {
    c = c == '\\' ? '/' : c;
  }
  EXPECT_EQ(lines[1], "ROOT: " + normalised);
  EXPECT_EQ(Lines(lines.begin() + 4, lines.end()),
            (Lines{"ERROR: Error removing index.lock: remove " + lockPath() + ": " +
                       platform::reasonText(ERROR_FILE_NOT_FOUND),
                   "Changes detected", "Changes added to index: ",
                   "Changes committed: [main 1234567] Update", " 1 file changed"}));
  // Every Git command ran in the root, with exactly its arguments.
  const std::string at = readFile(dir_ / "ctl\\calls").substr(0, root_.size());
  EXPECT_EQ(readFile(dir_ / "ctl\\calls"),
            at + "|status|-s\n" + at + "|add|.\n" + at + "|config|user.name|system\n" + at +
                "|config|user.email|system@example.com\n" + at + "|commit|-m|Update\n");
  EXPECT_EQ(_stricmp(at.c_str(), root_.c_str()), 0) << at;
  // Error lines reach standard error too.
  EXPECT_NE(service.stdErr().find("Error removing index.lock"), std::string::npos);
}

// Moves the last-write time of `path` by `minutes` from now (negative: into the past).
void setAge(const std::string& path, int minutes) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
  t.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(minutes) * 60 * 10000000);
  FILETIME when{t.LowPart, t.HighPart};
  SetFileTime(h, nullptr, nullptr, &when);
  CloseHandle(h);
}

TEST_F(WindowsService, RemovesAStaleReadOnlyLockWithoutALine) {
  // Older, younger, and 300 years ahead: too far to count in nanoseconds.
  for (int minutes : {-11, 11, 300 * 365 * 24 * 60}) {
    writeFile(lockPath(), "stale");
    setAge(lockPath(), minutes);
    SetFileAttributesA(lockPath().c_str(), FILE_ATTRIBUTE_READONLY);
    Service service(dir_ / "work", settings());
    ASSERT_TRUE(service.waitForLog("Nothing to commit")) << service.log();
    EXPECT_EQ(service.log().find("Error removing index.lock"), std::string::npos) << service.log();
    EXPECT_EQ(GetFileAttributesA(lockPath().c_str()), INVALID_FILE_ATTRIBUTES) << minutes;
    service.stop();
    DeleteFileA((dir_ / "work\\main.log").c_str());  // so the next wait sees only the next run
  }
}

TEST_F(WindowsService, LeavesAYoungerLockInPlace) {
  writeFile(lockPath(), "held");
  setAge(lockPath(), -9);
  Service service(dir_ / "work", settings());
  ASSERT_TRUE(service.waitForLog("Nothing to commit")) << service.log();
  Lines lines = messages(service.log());
  EXPECT_EQ(lines[4], "ERROR: Error removing index.lock: remove " + lockPath() +
                          ": lock younger than 10m, left in place");
  EXPECT_EQ(readFile(lockPath()), "held");
}

TEST_F(WindowsService, RunsABatchGitAndNeverAGitFromTheRepository) {
  // git as a batch file on PATH, and a git.exe planted in the repository: cmd must not look
  // git up again, in the repository first.
  CreateDirectoryA((dir_ / "bin\\real").c_str(), nullptr);
  MoveFileA((dir_ / "bin\\git.exe").c_str(), (dir_ / "bin\\real\\git.exe").c_str());
  writeFile(dir_ / "bin\\git.bat", "@echo off\r\n\"" + (dir_ / "bin\\real\\git.exe") + "\" %*\r\n");
  CopyFileW(widen(hostPath(FAKE_GIT_EXE)).c_str(), widen(root_ + "\\git.exe").c_str(), FALSE);
  writeFile(dir_ / "ctl\\status.out", " M notes.txt\n");
  writeFile(dir_ / "ctl\\commit.out", "[main 1234567] Update\n");
  Service service(dir_ / "work", settings());
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
  EXPECT_EQ(GetFileAttributesA((root_ + "\\planted-git-ran").c_str()), INVALID_FILE_ATTRIBUTES);
  const std::string calls = readFile(dir_ / "ctl\\calls");
  const std::string at = calls.substr(0, root_.size());
  EXPECT_EQ(calls, at + "|status|-s\n" + at + "|add|.\n" + at + "|config|user.name|system\n" + at +
                       "|config|user.email|system@example.com\n" + at + "|commit|-m|Update\n");
}

TEST_F(WindowsService, StartsGitWithoutAConsoleWhenItHasNone) {
  // As Task Scheduler or a shortcut may start it: no console at all. (Wine gives such a child
  // no console window even without CREATE_NO_WINDOW, so under Wine this shows only that Git
  // still runs and its output still arrives.)
  Service service(dir_ / "work", settings(), DETACHED_PROCESS);
  ASSERT_TRUE(service.waitForLog("Nothing to commit")) << service.log();
  EXPECT_EQ(readFile(dir_ / "ctl\\consoles"), "none\n");
}

TEST_F(WindowsService, TheStartScriptRunsItInALogFolderOfItsOwn) {
  // The unpacked zip: treekeeper.exe beside the start script, whose two settings are edited.
  const std::string app = dir_ / "app", local = dir_ / "local";
  CreateDirectoryA(app.c_str(), nullptr);
  CreateDirectoryA(local.c_str(), nullptr);
  CopyFileW(widen(hostPath(TREEKEEPER_EXE)).c_str(), widen(app + "\\treekeeper.exe").c_str(),
            FALSE);
  std::string script = readFile(hostPath(START_SCRIPT));
  auto edit = [&](const std::string& from, const std::string& to) {
    size_t at = script.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    script.replace(at, from.size(), to);
  };
  edit("@set \"ROOT=C:\\Users\\me\\notes\"", "@set \"ROOT=" + root_ + "\"");
  edit("@set \"SCAN_INTERVAL=1m\"", "@set \"SCAN_INTERVAL=1h\"");
  writeFile(app + "\\treekeeper-start.cmd", script);
  writeFile(dir_ / "ctl\\status.out", " M notes.txt\n");
  writeFile(dir_ / "ctl\\commit.out", "[main 1234567] Update\n");

  // Started the way Task Scheduler does: in the system folder, in a job that ends it all.
  std::wstring envBlock = environmentWith(
      {"LOCALAPPDATA=" + local, "PATH=" + (dir_ / "bin"), "FAKE_GIT_CTL=" + (dir_ / "ctl")});
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  std::wstring cmd = L"cmd.exe /d /c \"" + widen(app) + L"\\treekeeper-start.cmd\"";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW((std::wstring(system) + L"\\cmd.exe").c_str(), cmd.data(), nullptr,
                             nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                             envBlock.data(), system, &info, &process));
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);

  const std::string log = local + "\\treekeeper\\repo\\main.log";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (readFile(log).find("Changes committed: ") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string text = readFile(log);
  CloseHandle(job);  // ends cmd and the service
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);

  ASSERT_NE(text.find("Changes committed: "), std::string::npos) << text;
  Lines lines = messages(text);
  std::string normalised = root_;
  for (char& c : normalised) {
    c = c == '\\' ? '/' : c;
  }
  EXPECT_EQ(lines[1], "ROOT: " + normalised);
  EXPECT_EQ(lines[2], "SCAN_INTERVAL: 3600s");
  EXPECT_EQ(GetFileAttributesA((std::string(app) + "\\main.log").c_str()), INVALID_FILE_ATTRIBUTES);
}

bool isReparsePoint(const std::string& path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Makes `work`\main.log a symbolic link to `target`: by Windows' own call, or under Wine by the
// host (Wine shows a host's link to a directory as a reparse point). Empty when made, otherwise
// why not.
std::string makeLink(const std::string& work, const std::string& target, bool directory) {
  const std::string link = work + "\\main.log";
  if (underWine()) {
    runOnHost("ln -s " + target + " main.log", work);
  } else {
    CreateSymbolicLinkA(link.c_str(), target.c_str(),
                        (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  }
  if (isReparsePoint(link)) {
    return "";
  }
  if (underWine()) {
    return "Wine 8 shows a symbolic link to a file as the file it leads to (and creates a missing "
           "one)";
  }
  return "symbolic links cannot be made here (developer mode or the privilege is needed)";
}

struct LogEntry {
  const char* name;
  std::string (*make)(const std::string& work);  // empty when made, otherwise why not
  const char* reason;                            // after "open main.log: "
};
void PrintTo(const LogEntry& entry, std::ostream* out) {
  *out << entry.name;
}

class WindowsLogEntry : public WindowsService, public ::testing::WithParamInterface<LogEntry> {};

// Whatever stands at main.log and is not a regular file reached without a link stops the start
// with one line and status 1, and nothing is written anywhere.
TEST_P(WindowsLogEntry, StopsTheStartAndWritesNothing) {
  const std::string work = dir_ / "work";
  CreateDirectoryA((work + "\\elsewhere").c_str(), nullptr);
  writeFile(work + "\\target.txt", "kept\n");
  // Under Wine, what the host made goes the way it came: Wine opens an entry to remove it, and
  // opening a FIFO without a writer waits for one.
  struct RemovedByHost {
    std::string work;
    ~RemovedByHost() { runOnHost("rm -f main.log", work); }
  } removed{work};
  if (std::string why = GetParam().make(work); !why.empty()) {
    GTEST_SKIP() << why;
  }
  Service service(work, settings());
  EXPECT_EQ(service.waitForExit(), 1);
  std::string err = service.stdErr();
  // One line: the date-and-time header (20 bytes), then the message.
  const std::string message =
      std::string("Error creating log file: open main.log: ") + GetParam().reason + "\n";
  ASSERT_EQ(err.size(), 20 + message.size()) << err;
  EXPECT_EQ(err.substr(20), message);
  EXPECT_EQ(readFile(work + "\\target.txt"), "kept\n");
  EXPECT_TRUE(std::filesystem::is_empty(work + "\\elsewhere"));
  EXPECT_EQ(GetFileAttributesA((work + "\\missing.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(
    Log, WindowsLogEntry,
    ::testing::Values(
        LogEntry{"Directory",
                 [](const std::string& work) {
                   CreateDirectoryA((work + "\\main.log").c_str(), nullptr);
                   return std::string();
                 },
                 "is a directory"},
        LogEntry{"LinkToADirectory",
                 [](const std::string& work) { return makeLink(work, "elsewhere", true); },
                 "too many levels of symbolic links"},
        LogEntry{"LinkToAFile",
                 [](const std::string& work) { return makeLink(work, "target.txt", false); },
                 "too many levels of symbolic links"},
        LogEntry{"DanglingLink",
                 [](const std::string& work) { return makeLink(work, "missing.txt", false); },
                 "too many levels of symbolic links"},
        LogEntry{"Fifo",
                 [](const std::string& work) {
                   return runOnHost("mkfifo main.log", work)
                              ? std::string()
                              : std::string("only a host under Wine can put a FIFO in a folder");
                 },
                 "not a regular file"}),
    [](const ::testing::TestParamInfo<LogEntry>& info) { return std::string(info.param.name); });

TEST_F(WindowsService, EmptiesARegularLogAtStart) {
  writeFile(dir_ / "work\\main.log", std::string(100000, 'x') + "\nold run\n");
  Service service(dir_ / "work", settings());
  ASSERT_TRUE(service.waitForLog("Nothing to commit")) << service.log();
  EXPECT_EQ(messages(service.log()).front(), "Input args parsed as:") << service.log();
  EXPECT_EQ(service.log().find("old run"), std::string::npos);
}

TEST_F(WindowsService, AnswersArgumentsWithoutStartingOrTouchingTheLog) {
  struct Case {
    std::wstring arguments;
    long status;
    std::string out;  // how standard output begins
    std::string err;  // how standard error begins
  };
  const std::string usage = "Usage: treekeeper [--help | --version]\n";
  const Case cases[] = {
      {L"--help", 0, usage, ""},
      {L"-h", 0, usage, ""},
      {L"--version", 0, "treekeeper ", ""},
      {L"-x", 2, "", "treekeeper: unknown argument: -x\n" + usage},
      {L"b\u00fcro", 2, "", "treekeeper: unknown argument: b\xc3\xbcro\n" + usage},
  };
  const std::string live = std::string(1000, 'x') + "\nthe live log\n";
  for (const Case& c : cases) {
    writeFile(dir_ / "work\\main.log", live);
    Service service(dir_ / "work", settings(), 0, c.arguments);
    EXPECT_EQ(service.waitForExit(), c.status);
    EXPECT_TRUE(service.stdOut().starts_with(c.out)) << service.stdOut();
    EXPECT_EQ(service.stdOut().empty(), c.out.empty()) << service.stdOut();
    EXPECT_TRUE(service.stdErr().starts_with(c.err)) << service.stdErr();
    EXPECT_EQ(service.stdErr().empty(), c.err.empty()) << service.stdErr();
    EXPECT_EQ(readFile(dir_ / "work\\main.log"), live);
  }
}

TEST_F(WindowsService, RefusesAnIntervalItCannotParse) {
  std::vector<std::string> s = settings();
  s.push_back("SCAN_INTERVAL=1min");
  Service service(dir_ / "work", s);
  EXPECT_EQ(service.waitForExit(), 1);
  EXPECT_EQ(messages(service.log()),
            (Lines{"ERROR: error parsing SCAN_INTERVAL: time: unknown unit \"min\" in duration "
                   "\"1min\""}));
}

}  // namespace
