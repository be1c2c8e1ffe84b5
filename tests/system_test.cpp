// The service binary at start-up: settings, announcement, log file and console streams.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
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

TEST(Startup, RefusesASettingItCannotParse) {
  struct Case {
    std::string name;
    std::string value;
    std::string description;
  };
  const Case cases[] = {
      {"SCAN_INTERVAL", "1min", R"(time: unknown unit "min" in duration "1min")"},
      {"SCAN_INTERVAL", " 1m", R"(time: invalid duration " 1m")"},  // not trimmed
      {"SCAN_INTERVAL", "", R"(time: invalid duration "")"},        // set but empty: no default
      {"FILE_MONITOR", "Watchman", R"("Watchman": not auto, watchman or off)"},
      {"FILE_MONITOR", "", R"("": not auto, watchman or off)"},
  };
  for (const Case& c : cases) {
    TempDir work;
    writeFile(work / "main.log", "a line from the run before\n");
    Service service({.workDir = work.path(), .env = {c.name + "=" + c.value}});
    EXPECT_EQ(service.waitForExit(), 1) << c.value;
    const std::regex line(
        "\x1b\\[0;101mERROR:\x1b\\[0m \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
        "error parsing " +
        c.name + ": ([^\n]*)\n");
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

namespace {

using namespace testing_support;

// The version as the newest entry of debian/changelog gives it: "treekeeper (0.1.0) ...".
std::string changelogVersion() {
  const std::string head = readFile(std::string(TREEKEEPER_SOURCE_DIR) + "/debian/changelog");
  std::smatch m;
  if (!std::regex_search(head, m, std::regex("^treekeeper \\(([0-9]+(\\.[0-9]+)*)"))) {
    return "no version in debian/changelog";
  }
  return m[1];
}

TEST(Arguments, AreAnsweredWithoutStartingTheServiceOrTouchingTheLog) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a regular expression for standard output
    std::string err;  // and for standard error
  };
  const std::string usage =
      "Usage: treekeeper \\[--help \\| --version\\]\n"
      "[^]*ROOT +[^\n]*\\(default: /tmp\\)\n"
      "[^]*SCAN_INTERVAL +[^\n]*\\(default: 1m\\)\n"
      "[^]*main\\.log[^]*man treekeeper[^]*";
  const std::string version = "treekeeper " + changelogVersion() + "\n";
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, version, ""},
      {{"-x"}, 2, "", "treekeeper: unknown argument: -x\n" + usage},
      {{"foo"}, 2, "", "treekeeper: unknown argument: foo\n" + usage},
      {{"--help", "foo"}, 2, "", "treekeeper: unknown argument: foo\n" + usage},
      {{""}, 2, "", "treekeeper: unknown argument: \n" + usage},
  };
  for (const Case& c : cases) {
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    TempDir work;
    // The live log of an instance, as when someone types the command in its log folder.
    const std::string live = "06:10:00.716305 Input args parsed as:\n\x1b[0;101mERROR:\x1b[0m x\n";
    writeFile(work / "main.log", live);
    ASSERT_EQ(sh("touch -d @1000000000 '" + (work / "main.log") + "'").status, 0);
    const std::string before = sh("stat -c '%s %a %Y %i' '" + (work / "main.log") + "'").out;
    // A repository with a change as ROOT, and git on PATH: a service that started would commit.
    makeRepository(work / "repo");
    writeFile(work / "repo/new.txt", "new\n");
    Service service({.workDir = work.path(),
                     .env = {"ROOT=" + (work / "repo"), "SCAN_INTERVAL=10ms"},
                     .args = c.args});
    EXPECT_EQ(service.waitForExit(), c.status) << what;
    EXPECT_TRUE(std::regex_match(service.stdout_(), std::regex(c.out)))
        << what << ": " << service.stdout_();
    EXPECT_TRUE(std::regex_match(service.stderr_(), std::regex(c.err)))
        << what << ": " << service.stderr_();
    EXPECT_EQ(readFile(work / "main.log"), live) << what;
    EXPECT_EQ(sh("stat -c '%s %a %Y %i' '" + (work / "main.log") + "'").out, before) << what;
    EXPECT_EQ(sh("git -C '" + (work / "repo") + "' rev-list --count HEAD").out, "1\n") << what;
  }
  // The usage in the unknown argument's answer is the one --help prints.
  TempDir work;
  Service help({.workDir = work.path(), .env = {}, .args = {"--help"}});
  Service wrong({.workDir = work.path(), .env = {}, .args = {"-x"}});
  ASSERT_EQ(help.waitForExit(), 0);
  ASSERT_EQ(wrong.waitForExit(), 2);
  EXPECT_EQ(wrong.stderr_(), "treekeeper: unknown argument: -x\n" + help.stdout_());
  EXPECT_FALSE(std::ifstream(work / "main.log").good());
}

// Lines that begin with the journal's priority prefix "<3>" (err).
std::vector<std::string> markedLines(const std::string& text) {
  std::vector<std::string> marked;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("<")) {
      marked.push_back(line);
    }
  }
  return marked;
}

TEST(Journal, MarksFailuresAsErrorsOnlyInTheJournalsCopy) {
  // A clean repository: the usual lock line, and nothing at err. A root that is missing: every
  // failed status at err, the lock line not.
  struct Case {
    std::string what;
    bool repository;
    bool journal;  // JOURNAL_STREAM names standard output
  };
  const Case cases[] = {
      {"a clean repository, to the journal", true, true},
      {"a missing root, to the journal", false, true},
      {"a missing root, to a file", false, false},
  };
  for (const Case& c : cases) {
    TempDir work;
    const std::string root = work / "repo";
    if (c.repository) {
      makeRepository(root);
    }
    Service service({.workDir = work.path(),
                     .env = {"ROOT=" + root, "SCAN_INTERVAL=10ms"},
                     .stdoutIsJournal = c.journal});
    ASSERT_TRUE(service.waitForLog("Running at ", 4)) << c.what;
    service.stop();
    const std::string log = service.log();
    const std::string out = service.stdout_();
    EXPECT_EQ(countOf(log, "Error removing index.lock: "), countOf(log, "Running at ")) << c.what;
    // main.log and standard error are as they always are.
    EXPECT_TRUE(markedLines(log).empty()) << c.what;
    EXPECT_TRUE(markedLines(service.stderr_()).empty()) << c.what;
    std::vector<std::string> marked = markedLines(out);
    const int failures = countOf(log, "Error executing doStatus");
    if (!c.journal || c.repository) {
      const size_t common = std::min(out.size(), log.size());
      EXPECT_EQ(out.substr(0, common), log.substr(0, common)) << c.what;
      EXPECT_TRUE(marked.empty()) << c.what;
      EXPECT_EQ(failures == 0, c.repository) << c.what;
      continue;
    }
    // Standard output is main.log with "<3>" before each failure line, and only there.
    ASSERT_GE(failures, 3) << c.what;
    EXPECT_EQ(static_cast<int>(marked.size()), failures) << out;
    for (const std::string& line : marked) {
      EXPECT_TRUE(line.starts_with("<3>" + kErrorTag)) << line;
      EXPECT_NE(line.find("Error executing doStatus code chdir " + root), std::string::npos)
          << line;
    }
    std::string unmarked = out;
    for (size_t at = unmarked.find("<3>"); at != std::string::npos; at = unmarked.find("<3>")) {
      unmarked.erase(at, 3);
    }
    // The one may hold a line more than the other, where the stop came between their writes.
    const size_t common = std::min(unmarked.size(), log.size());
    EXPECT_EQ(unmarked.substr(0, common), log.substr(0, common)) << c.what;
  }
}

}  // namespace
