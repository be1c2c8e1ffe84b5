// The service binary at start-up: settings, announcement, log file and console streams.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

const std::string kErrorTag = "\x1b[0;101mERROR:\x1b[0m ";

TEST(Startup, AnnouncesTheDefaultsAndStartsTheFirstCycleAtOnce) {
  TempDir work;
  // No git on PATH: the cycle must not touch whatever /tmp holds.
  Service service({.workDir = work.path(), .env = {}, .path = work / "no-git"});
  ASSERT_TRUE(service.waitForLog("Running at "));
  const std::regex layout(
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{6} Input args parsed as:\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{6} ROOT: /tmp\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{6} SCAN_INTERVAL: 60s\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{6} Running at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n"
      "[^]*");
  std::string log = service.log();
  EXPECT_TRUE(std::regex_match(log, layout)) << log;
  // Standard lines go to standard output as well, byte for byte.
  EXPECT_EQ(service.stdout_().substr(0, 100), log.substr(0, 100));
}

TEST(Startup, NormalisesTheRootAndNeverChecksIt) {
  TempDir work;
  Service service({.workDir = work.path(),
                   .env = {"ROOT=\u00a0 C:\\no\\such\\..\\repo\\ \r\n", "SCAN_INTERVAL=1h"}});
  ASSERT_TRUE(service.waitForLog("Running at "));
  std::vector<std::string> lines = logMessages(service.log());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "ROOT: C:/no/repo");
  EXPECT_EQ(lines[2], "SCAN_INTERVAL: 3600s");
}

TEST(Startup, RefusesAnIntervalItCannotParse) {
  struct Case {
    std::string value;
    std::string description;
  };
  const Case cases[] = {
      {"1min", R"(time: unknown unit "min" in duration "1min")"},
      {" 1m", R"(time: invalid duration " 1m")"},  // not trimmed
      {"", R"(time: invalid duration "")"},        // set but empty: no default
  };
  for (const Case& c : cases) {
    TempDir work;
    writeFile(work / "main.log", "a line from the run before\n");
    Service service({.workDir = work.path(), .env = {"SCAN_INTERVAL=" + c.value}});
    EXPECT_EQ(service.waitForExit(), 1) << c.value;
    const std::regex line(
        "\x1b\\[0;101mERROR:\x1b\\[0m \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
        "error parsing SCAN_INTERVAL: ([^\n]*)\n");
    std::smatch m;
    std::string log = service.log();
    ASSERT_TRUE(std::regex_match(log, m, line)) << log;
    EXPECT_EQ(m[1], c.description);
    EXPECT_EQ(service.stdout_(), log);
    EXPECT_EQ(service.stderr_(), log);
  }
}

TEST(Startup, StopsWhenTheLogFileCannotBeCreated) {
  TempDir work;
  sh("mkdir '" + (work / "main.log") + "'");
  Service service({.workDir = work.path(), .env = {}});
  EXPECT_EQ(service.waitForExit(), 1);
  const std::regex line(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Error creating log file: open main.log: is a "
      "directory\n");
  std::string err = service.stderr_();
  EXPECT_TRUE(std::regex_match(err, line)) << err;
  EXPECT_EQ(service.stdout_(), "");
}

TEST(LogFile, RefusesAnythingButARegularFileReachedWithoutALink) {
  // What someone who could write the log folder before may have left there: a link to another
  // account's file would be emptied and overwritten, a FIFO would block the service for good.
  struct Case {
    std::string what;
    std::string make;  // shell commands run in the working directory
    std::string reason;
  };
  const std::string link = "too many levels of symbolic links";
  const std::string special = "not a regular file";
  const Case cases[] = {
      {"a link to a file", "ln -s ../target.txt main.log", link},
      {"a link to a directory", "ln -s .. main.log", link},
      {"a dangling link", "ln -s ../absent.txt main.log", link},
      {"a FIFO", "mkfifo main.log", special},
      {"a socket", "", special},
      {"a device", "ln /dev/null main.log 2>/dev/null || mknod main.log c 1 3", special},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string work = dir / "work";
    sh("mkdir '" + work + "'");
    writeFile(dir / "target.txt", "someone else's work\n");
    sh("chmod 0600 '" + (dir / "target.txt") + "'");
    if (c.make.empty()) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = work + "/main.log";
      ASSERT_LT(path.size(), sizeof address.sun_path);
      path.copy(address.sun_path, path.size());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      close(fd);
    } else {
      ASSERT_EQ(sh("cd '" + work + "' && " + c.make).status, 0) << c.what;
    }
    const std::string before = sh("ls -lAR --time-style=+%s.%N '" + dir.path() + "'").out;

    Service service({.workDir = work, .env = {"ROOT=" + (dir / "nowhere")}});
    EXPECT_EQ(service.waitForExit(std::chrono::seconds(5)), 1) << c.what;
    const std::regex line(
        "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Error creating log file: open "
        "main.log: " +
        c.reason + "\n");
    EXPECT_TRUE(std::regex_match(service.stderr_(), line)) << c.what << ": " << service.stderr_();
    EXPECT_EQ(service.stdout_(), "") << c.what;
    // Nothing was written, made or changed anywhere.
    EXPECT_EQ(readFile(dir / "target.txt"), "someone else's work\n") << c.what;
    EXPECT_EQ(sh("ls -lAR --time-style=+%s.%N '" + dir.path() + "'").out, before) << c.what;
  }
}

TEST(LogFile, EmptiesARegularFileAtStart) {
  TempDir work;
  writeFile(work / "main.log", "a line from the run before\n");
  sh("chmod 0600 '" + (work / "main.log") + "'");
  Service service({.workDir = work.path(), .env = {"ROOT=" + (work / "nowhere")}});
  ASSERT_TRUE(service.waitForLog("Running at "));
  EXPECT_EQ(countOf(service.log(), "the run before"), 0);
  EXPECT_TRUE(service.log().find("Input args parsed as:") < 30) << service.log();
  EXPECT_EQ(sh("stat -c %a '" + (work / "main.log") + "'").out, "600\n");
}

TEST(LogFile, ContinuesAtTheStartWhenEmptiedInPlace) {
  // What logrotate's copytruncate does while the service runs.
  TempDir work;
  Service service({.workDir = work.path(),
                   .env = {"ROOT=" + (work / "nowhere"), "SCAN_INTERVAL=10ms"},
                   .path = work / "no-git"});
  ASSERT_TRUE(service.waitForLog("Running at ", 20));
  ASSERT_EQ(truncate((work / "main.log").c_str(), 0), 0);
  ASSERT_TRUE(service.waitForLog("Running at ", 5));
  const std::string log = service.log();
  EXPECT_EQ(log.find('\0'), std::string::npos);
  // It begins with a whole line: a header or the error tag.
  EXPECT_TRUE(log.starts_with(kErrorTag) || log[2] == ':') << log.substr(0, 80);
}

TEST(Startup, KeepsRunningWithoutStandardOutput) {
  // Standard output closed at start, and a pipe whose reader has gone (no death by SIGPIPE).
  for (bool closed : {true, false}) {
    TempDir work;
    Service service({.workDir = work.path(),
                     .env = {"ROOT=" + (work / "nowhere"), "SCAN_INTERVAL=10ms"},
                     .closeStdout = closed,
                     .brokenStdout = !closed});
    // Several cycles in, with nothing to write standard lines to but the file, it still runs.
    ASSERT_TRUE(service.waitForLog("Running at ", 5)) << closed;
    EXPECT_TRUE(service.running()) << closed;
    std::vector<std::string> lines = logMessages(service.log());
    EXPECT_EQ(lines[0], "Input args parsed as:") << closed;
    EXPECT_NE(service.stderr_().find(kErrorTag), std::string::npos) << closed;
  }
}

}  // namespace
