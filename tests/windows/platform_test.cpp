// The Windows platform file: lock paths, the program search, the child's environment and
// command line, exit codes, removal and reason texts.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_detail.h"
#include "win_support.h"

namespace {

using namespace win_support;

// joinPath turns every forward slash into a backslash and adds no separator where none fits: "."
// yields just ".git\index.lock", "/" yields one backslash rather than two, and a bare drive "C:"
// stays drive-relative as "C:.git\index.lock".
TEST(WindowsLockPath, JoinsWithBackslashesAndKeepsTheDrive) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:/work/repo", "C:\\work\\repo\\.git\\index.lock"},
      {"/tmp", "\\tmp\\.git\\index.lock"},
      {".", ".git\\index.lock"},
      {"/", "\\.git\\index.lock"},
      {"C:", "C:.git\\index.lock"},
      {"repo/sub", "repo\\sub\\.git\\index.lock"},
      {"../x", "..\\x\\.git\\index.lock"},
  };
  for (const auto& [root, lock] : cases) {
    EXPECT_EQ(platform::joinPath(root, ".git/index.lock"), lock) << root;
  }
}

// Folder a holds git.exe and git.bat, b holds git.com and git.exe plus a directory named git.cmd,
// cwd holds git.exe, and empty holds nothing, so each expectation below is decided by extension
// order or by where the search looks.
class WindowsSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"a", "b", "cwd", "empty"}) {
      CreateDirectoryA((dir_ / d).c_str(), nullptr);
    }
    for (const char* f : {"a\\git.exe", "a\\git.bat", "b\\git.com", "b\\git.exe", "cwd\\git.exe"}) {
      writeFile(dir_ / f, "MZ");
    }
    CreateDirectoryA((dir_ / "b\\git.cmd").c_str(), nullptr);  // a directory never matches
    // The current directory belongs to the whole process, so it is saved here and put back in
    // TearDown; each test starts in the folder that has no git at all.
    GetCurrentDirectoryA(MAX_PATH, saved_);
    SetCurrentDirectoryA((dir_ / "empty").c_str());
    setVariable("PATHEXT", nullptr);
    setVariable("NoDefaultCurrentDirectoryInExePath", nullptr);
  }
  void TearDown() override {
    SetCurrentDirectoryA(saved_);
    setVariable("PATHEXT", nullptr);
    setVariable("NoDefaultCurrentDirectoryInExePath", nullptr);
  }

  // PATH is set for the whole process, and findProgram reads it from there.
  platform::SearchResult search(const std::string& path) {
    setVariable("PATH", path.c_str());
    return platform::findProgram("git");
  }

  TempDir dir_;
  char saved_[MAX_PATH];
};

const std::string kNotFound = "exec: \"git\": executable file not found in %PATH%";
const std::string kRefused =
    "exec: \"git\": cannot run executable found relative to current directory";

// With PATHEXT unset or empty the default order puts .COM before .EXE before .BAT: a yields
// git.exe, and b yields git.com, never git.exe. With ".BAT;.EXE" the match is spelled git.BAT,
// taking the case of the PATHEXT entry. With ".CMD" the only candidate in b is a directory, so
// nothing is found.
TEST_F(WindowsSearch, TriesTheExtensionsOfPathextInOrder) {
  EXPECT_EQ(search(dir_ / "a").path, dir_ / "a\\git.exe");
  EXPECT_EQ(search(dir_ / "b").path, dir_ / "b\\git.com");
  EXPECT_EQ(search((dir_ / "empty") + ";" + (dir_ / "a")).path, dir_ / "a\\git.exe");
  // Entries written with a closing backslash, or in quotes, name the same folder.
  EXPECT_EQ(search((dir_ / "a") + "\\").path, dir_ / "a\\git.exe");
  EXPECT_EQ(search("\"" + (dir_ / "a") + "\"").path, dir_ / "a\\git.exe");
  setVariable("PATHEXT", "");
  EXPECT_EQ(search(dir_ / "b").path, dir_ / "b\\git.com");
  setVariable("PATHEXT", ".BAT;.EXE");
  EXPECT_EQ(search(dir_ / "a").path, dir_ / "a\\git.BAT");
  setVariable("PATHEXT", ".CMD");
  EXPECT_EQ(search(dir_ / "b").err.description(), kNotFound);
}

// With NoDefaultCurrentDirectoryInExePath unset, the current directory is searched before PATH.
// Its git.exe wins over a's and is then refused, even when PATH lists only a folder that is empty.
TEST_F(WindowsSearch, RefusesAMatchThroughTheCurrentDirectory) {
  SetCurrentDirectoryA((dir_ / "cwd").c_str());
  EXPECT_EQ(search(dir_ / "a").err.description(), kRefused);
  EXPECT_EQ(search(dir_ / "empty").err.description(), kRefused);
  // An absolute entry that leads to that very file confirms it.
  platform::SearchResult confirmed = search((dir_ / "a") + ";" + (dir_ / "cwd"));
  EXPECT_FALSE(confirmed.err);
  EXPECT_EQ(confirmed.path, dir_ / "cwd\\git.exe");

  // Once the variable is set, even to an empty value, the current directory is no longer searched
  // on its own. An explicit "." entry is still refused because it is relative, and an empty PATH
  // finds nothing.
  setVariable("NoDefaultCurrentDirectoryInExePath", "");
  EXPECT_EQ(search(dir_ / "a").path, dir_ / "a\\git.exe");
  EXPECT_EQ(search(".;" + (dir_ / "a")).err.description(), kRefused);
  EXPECT_EQ(search(dir_ / "empty").err.description(), kNotFound);
  EXPECT_EQ(search("").err.description(), kNotFound);
}

// Names compare without regard to case. Only the last entry of each name survives, in its own
// spelling and at its own place: "a=2" before "PATH=y". SYSTEMROOT is appended from the second
// argument only when absent, even with an empty value, and "=C:" entries pass through untouched.
TEST(WindowsEnvironment, KeepsTheLastOfEachNameAndAddsSystemRoot) {
  using Entries = std::vector<std::wstring>;
  EXPECT_EQ(platform::windows::adjustEnvironment({L"A=1", L"Path=x", L"a=2", L"PATH=y"}, L"C:\\w"),
            (Entries{L"a=2", L"PATH=y", L"SYSTEMROOT=C:\\w"}));
  EXPECT_EQ(platform::windows::adjustEnvironment({L"SystemRoot=C:\\windows", L"=C:=C:\\x"}, L"D:"),
            (Entries{L"SystemRoot=C:\\windows", L"=C:=C:\\x"}));
  EXPECT_EQ(platform::windows::adjustEnvironment({}, L""), (Entries{L"SYSTEMROOT="}));
}

// Arguments without spaces or quotes stay bare, "C:\dir\" included. An empty argument becomes "".
// In x\"y the backslash before the quote is doubled and the quote is escaped, giving "x\\\"y".
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  using platform::windows::commandLine;
  EXPECT_EQ(commandLine({"git", "commit", "-m", "Update"}), L"git commit -m Update");
  EXPECT_EQ(commandLine({"git", "config", "user.email", "system@example.com"}),
            L"git config user.email system@example.com");
  EXPECT_EQ(commandLine({"a b", "", "say \"hi\"", "C:\\dir\\", "x\\\"y"}),
            L"\"a b\" \"\" \"say \\\"hi\\\"\" C:\\dir\\ \"x\\\\\\\"y\"");
}

// An .exe runs directly and keeps argv[0] as given. A .CMD or .bat, matched without regard to
// case, runs through cmd.exe from the given system folder with /d /s /c. The script's full path is
// quoted in place of argv[0], and the whole command is wrapped in one more pair of quotes.
TEST(WindowsLaunch, RunsBatchFilesThroughCmdByTheirFullPath) {
  using platform::windows::launchFor;
  const std::vector<std::string> argv{"git", "config", "user.email", "system@example.com"};
  struct Case {
    std::string program;
    std::wstring application, commandLine;
  };
  const Case cases[] = {
      {"C:\\Git\\cmd\\git.exe", L"C:\\Git\\cmd\\git.exe",
       L"git config user.email system@example.com"},
      {"C:\\Program Files\\Git\\git.CMD", L"C:\\Windows\\system32\\cmd.exe",
       L"cmd.exe /d /s /c \"\"C:\\Program Files\\Git\\git.CMD\" config user.email "
       L"system@example.com\""},
      {"D:\\w\\git.bat", L"C:\\Windows\\system32\\cmd.exe",
       L"cmd.exe /d /s /c \"\"D:\\w\\git.bat\" config user.email system@example.com\""},
  };
  for (const Case& c : cases) {
    platform::windows::Launch launch = launchFor(c.program, argv, L"C:\\Windows\\system32");
    EXPECT_EQ(launch.application, c.application) << c.program;
    EXPECT_EQ(launch.commandLine, c.commandLine) << c.program;
  }
}

// FAKE_GIT_CTL is set in this process so that environmentEntries() hands it to the fake git, which
// records each call and reads its answers in that folder.
class WindowsChild : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryA((dir_ / "ctl").c_str(), nullptr);
    setVariable("FAKE_GIT_CTL", (dir_ / "ctl").c_str());
  }
  void TearDown() override {
    setVariable("FAKE_GIT_CTL", nullptr);
    setVariable("FAKE_GIT_PRINT_ENV", nullptr);
  }
  // The fake git's command name is status, so it answers from ctl\status.out and ctl\status.code.
  platform::ChildResult status() {
    return platform::runChild(hostPath(FAKE_GIT_EXE), {"git", "status", "-s"}, dir_.str(),
                              platform::environmentEntries());
  }
  TempDir dir_;
};

// Up to 65535 the code is written in decimal, and from 65536 on in hex. The output is still
// returned when the child fails. Each of the three runs appends one "cwd|status|-s" line to calls.
TEST_F(WindowsChild, ReportsExitCodesInDecimalAndLargeOnesInHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"1", "exit status 1"},
      {"65535", "exit status 65535"},
      {"65536", "exit status 0x10000"},
  };
  writeFile(dir_ / "ctl\\status.out", "fatal: told to fail\n");
  for (const auto& [code, description] : cases) {
    writeFile(dir_ / "ctl\\status.code", code);
    platform::ChildResult r = status();
    EXPECT_EQ(r.err.description(), description);
    EXPECT_EQ(r.out, "fatal: told to fail\n");
  }
  EXPECT_EQ(readFile(dir_ / "ctl\\calls"), dir_.str() + "|status|-s\n" + dir_.str() +
                                               "|status|-s\n" + dir_.str() + "|status|-s\n");
}

TEST_F(WindowsChild, PassesTheEnvironmentWithOneSystemRoot) {
  setVariable("FAKE_GIT_PRINT_ENV", "1");
  platform::ChildResult r = status();
  ASSERT_FALSE(r.err) << r.err.description();
  // Upper-cased because Windows names ignore case. Equal first and last positions mean no second
  // SYSTEMROOT line exists in any spelling.
  std::string upper = r.out.str();
  CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  EXPECT_EQ(upper.find("\nSYSTEMROOT="), upper.rfind("\nSYSTEMROOT=")) << r.out;
  EXPECT_NE(upper.find("\nFAKE_GIT_PRINT_ENV=1\n"), std::string::npos) << r.out;
}

// A root that is missing fails as chdir with the system's text for file-not-found, and the child
// never runs. A root that is a file fails as fork/exec of the program instead.
TEST_F(WindowsChild, ReportsARootThatDoesNotExistOrIsAFile) {
  std::string missing = (dir_ / "missing").c_str();
  platform::ChildResult r = platform::runChild(hostPath(FAKE_GIT_EXE), {"git", "status", "-s"},
                                               missing, platform::environmentEntries());
  EXPECT_EQ(r.err.description(),
            "chdir " + missing + ": " + platform::reasonText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(r.out, "");

  writeFile(dir_ / "file", "x");
  r = platform::runChild(hostPath(FAKE_GIT_EXE), {"git", "status", "-s"}, dir_ / "file",
                         platform::environmentEntries());
  EXPECT_TRUE(r.err.description().starts_with("fork/exec " + hostPath(FAKE_GIT_EXE) + ": "))
      << r.err.description();
}

// removePath returns an empty Failure on success. It removes a read-only file, after which its
// attributes can no longer be read, and an empty directory. A full directory or a missing path
// yields "remove <path>: <reason>".
TEST(WindowsRemove, RemovesReadOnlyFilesAndEmptyDirectories) {
  TempDir dir;
  writeFile(dir / "lock", "x");
  SetFileAttributesA((dir / "lock").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(platform::removePath(dir / "lock"));
  EXPECT_EQ(GetFileAttributesA((dir / "lock").c_str()), INVALID_FILE_ATTRIBUTES);

  CreateDirectoryA((dir / "empty").c_str(), nullptr);
  EXPECT_FALSE(platform::removePath(dir / "empty"));

  CreateDirectoryA((dir / "full").c_str(), nullptr);
  writeFile(dir / "full\\f", "x");
  Failure full = platform::removePath(dir / "full");
  EXPECT_EQ(full.description(),
            "remove " + (dir / "full") + ": " + platform::reasonText(ERROR_DIR_NOT_EMPTY));

  Failure missing = platform::removePath(dir / "missing");
  EXPECT_EQ(missing.description(),
            "remove " + (dir / "missing") + ": " + platform::reasonText(ERROR_FILE_NOT_FOUND));
}

// The age is (now - then) ticks times 100 ns. kMaxTicks times 100 still fits in int64_t, and one
// tick more saturates to INT64_MAX or INT64_MIN. A "then" above INT64_MAX, up to UINT64_MAX, still
// counts as far in the future.
TEST(WindowsLockAge, CountsNanosecondsAndSaturatesFarAway) {
  constexpr uint64_t kMaxTicks = INT64_MAX / 100;  // the longest span that nanoseconds can count
  constexpr uint64_t k2026 = 134'200'000'000'000'000;  // FILETIME of a day in 2026
  struct Case {
    uint64_t now, then;
    int64_t age;
  };
  const Case cases[] = {
      {k2026, k2026, 0},
      {k2026, k2026 - 6'000'000'000, 600'000'000'000},  // ten minutes old
      {k2026, k2026 + 6'000'000'000, -600'000'000'000},
      {kMaxTicks, 0, static_cast<int64_t>(kMaxTicks * 100)},
      {0, kMaxTicks, -static_cast<int64_t>(kMaxTicks * 100)},
      {kMaxTicks + 1, 0, INT64_MAX},
      {0, kMaxTicks + 1, INT64_MIN},
      {k2026, 0, INT64_MAX},                   // dated 1601
      {k2026, 0x7FFFFFFFFFFFFFFF, INT64_MIN},  // dated 30828
      {k2026, UINT64_MAX, INT64_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::windows::ageInNanoseconds(c.now, c.then), c.age) << c.now << " " << c.then;
  }
}

// System texts lose their closing CR and LF. A code the system has no text for is written in
// decimal: 0x2000FFFF gives #536936447.
TEST(WindowsReason, UsesTheSystemTextOrTheCode) {
  std::string text = platform::reasonText(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_EQ(platform::reasonText(0x2000FFFF), "winapi error #536936447");
}

}  // namespace
