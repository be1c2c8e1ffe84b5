// The service under a service manager that asked for notifications: readiness once the
// settings stand, then one status line per cycle, and nothing of it in the log or on the
// console.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A datagram socket of the test's own, bound to a path or, for a name that starts with '@', to
// an abstract name, as a service manager offers it in NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(std::string name) : name_(std::move(name)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name_.copy(address.sun_path, name_.size());
    if (name_[0] == '@') {
      address.sun_path[0] = '\0';
    }
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ADD_FAILURE() << "cannot bind " << name_;
    }
  }
  ~NotifySocket() { close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& name() const { return name_; }

  // The next datagram, or "" when none came in time.
  std::string next(std::chrono::milliseconds deadline = 20s) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline.count())) != 1) {
      return "";
    }
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
  }

  // The next datagram that is not a running command's status (the cycles' outcomes).
  std::string nextOutcome() {
    for (int i = 0; i < 100; ++i) {
      std::string message = next();
      if (!message.starts_with("STATUS=Running git ")) {
        return message;
      }
    }
    return "";
  }

  // The next datagram that matches `pattern`, skipping others; "" when none came in time.
  std::string nextMatching(const std::regex& pattern) {
    for (int i = 0; i < 100; ++i) {
      std::string message = next();
      if (message.empty() || std::regex_match(message, pattern)) {
        return message;
      }
    }
    return "";
  }

 private:
  std::string name_;
  int fd_ = -1;
};

class Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "repo";
    sh("mkdir '" + (dir_ / "work") + "'");
    makeRepository(root_);
  }

  Service::Options options(const std::string& interval, const std::string& socket = "") {
    Service::Options o{.workDir = dir_ / "work",
                       .env = {"ROOT=" + root_, "SCAN_INTERVAL=" + interval,
                               "GIT_CEILING_DIRECTORIES=" + dir_.path()}};
    if (!socket.empty()) {
      o.env.push_back("NOTIFY_SOCKET=" + socket);
    }
    return o;
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(Notify, ReadyOnceTheSettingsStandThenTheOutcomeOfEveryCycle) {
  const std::string clock = "\\d\\d:\\d\\d:\\d\\d";
  const std::regex committed("STATUS=Committed at " + clock);
  const std::regex nothing("STATUS=Nothing to commit at " + clock);
  const std::string failure =
      "Error executing doStatus code exit status 128 with out: fatal: not a git repository "
      "\\(or any of the parent directories\\): \\.git";
  const std::regex firstFailure("STATUS=Failed at " + clock + " \\(1 in a row\\): " + failure);
  const std::regex secondFailure("STATUS=Failed at " + clock + " \\(2 in a row\\): " + failure);

  for (const std::string& name :
       {dir_ / "notify", "@treekeeper-test-" + std::to_string(getpid())}) {
    NotifySocket socket(name);
    writeFile(root_ + "/first.txt", "changed for " + name + "\n");
    Service service(options("200ms", name));

    EXPECT_EQ(socket.next(), "READY=1") << name;
    EXPECT_NE(service.log().find("SCAN_INTERVAL: 0s\n"), std::string::npos) << service.log();
    std::string message = socket.nextOutcome();
    EXPECT_TRUE(std::regex_match(message, committed)) << name << ": " << message;
    message = socket.nextOutcome();
    EXPECT_TRUE(std::regex_match(message, nothing)) << name << ": " << message;

    // A failing cycle says what failed and counts; the next good one starts the count again.
    sh("mv '" + root_ + "/.git' '" + root_ + "/.git-away'");
    message = socket.nextMatching(std::regex("STATUS=Failed.*"));
    EXPECT_TRUE(std::regex_match(message, firstFailure)) << name << ": " << message;
    message = socket.nextOutcome();
    EXPECT_TRUE(std::regex_match(message, secondFailure)) << name << ": " << message;
    sh("mv '" + root_ + "/.git-away' '" + root_ + "/.git'");
    message = socket.nextMatching(std::regex("STATUS=Nothing.*"));
    EXPECT_TRUE(std::regex_match(message, nothing)) << name << ": " << message;
  }
}

TEST_F(Notify, LeavesTheLogAndTheConsoleAsTheyAreAndNeverWaitsForTheManager) {
  // The same cycles without notifications, with a manager that never reads (its queue fills
  // after a few messages), and with a socket that is gone: the log and the console differ only
  // in their clock digits, and the service keeps cycling.
  auto normalised = [](const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
      if (c == '\n') {
        lines.emplace_back();
      } else {
        lines.back() += c >= '0' && c <= '9' ? '0' : c;
      }
    }
    return lines;
  };
  constexpr int kCycles = 60;  // several times the queue of an unread datagram socket
  auto run = [&](const std::string& socket) {
    sh("rm -f '" + (dir_ / "work/main.log") + "'");  // the run before's
    Service service(options("0", socket));
    EXPECT_TRUE(service.waitForLog("Nothing to commit", kCycles)) << socket;
    EXPECT_TRUE(service.running());
    service.stop();
    return std::vector<std::string>{service.log(), service.stdout_(), service.stderr_()};
  };

  const std::vector<std::string> plain = run("");
  NotifySocket unread(dir_ / "unread");
  const std::string gone = dir_ / "gone";
  { NotifySocket vanished(gone); }
  sh("rm -f '" + gone + "'");
  for (const std::string& socket : {unread.name(), gone, std::string("@no-such-manager")}) {
    const std::vector<std::string> notified = run(socket);
    for (size_t i = 0; i < plain.size(); ++i) {
      // As many lines as both runs wrote before they were stopped.
      std::vector<std::string> a = normalised(notified[i]), b = normalised(plain[i]);
      const size_t common = std::min(a.size(), b.size()) - 1;
      ASSERT_GE(common, size_t{kCycles}) << socket << " stream " << i;
      a.resize(common);
      b.resize(common);
      EXPECT_TRUE(a == b) << socket << " stream " << i << ":\n" << notified[i];
    }
  }
}

}  // namespace

TEST_F(Notify, GitAndItsHooksGetNeitherTheChannelNorTheWatchdogButDurableCommits) {
  // A hook writes down what it was given and how its Git reads the configuration.
  NotifySocket socket(dir_ / "notify");
  const std::string seen = dir_ / "seen";
  writeScript(root_ + "/.git/hooks/pre-commit",
              "env > '" + seen +
                  ".env'\n"
                  "{ git config --get-all safe.directory; git config core.fsync;"
                  " git config core.fsyncMethod; git config gc.autoDetach;"
                  " git config core.untrackedCache; } > '" +
                  seen + ".config'\n");
  writeFile(root_ + "/first.txt", "changed\n");
  Service::Options o = options("1h", socket.name());
  o.env.insert(o.env.end(), {"WATCHDOG_USEC=600000000", "WATCHDOG_PID=1", "GIT_CONFIG_COUNT=1",
                             "GIT_CONFIG_KEY_0=safe.directory", "GIT_CONFIG_VALUE_0=/elsewhere",
                             "KEPT=as it was"});
  Service service(o);
  ASSERT_TRUE(service.waitForLog("Changes committed: ")) << service.log();
  EXPECT_EQ(socket.next(), "READY=1");

  const std::string env = readFile(seen + ".env");
  EXPECT_EQ(env.find("NOTIFY_SOCKET"), std::string::npos) << env;
  EXPECT_EQ(env.find("WATCHDOG_"), std::string::npos) << env;
  EXPECT_NE(env.find("\nKEPT=as it was\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nROOT=" + root_ + "\n"), std::string::npos) << env;
  // The operator's entry first, as given; Git reads ours after it.
  EXPECT_NE(env.find("\nGIT_CONFIG_KEY_0=safe.directory\n"), std::string::npos) << env;
  EXPECT_EQ(readFile(seen + ".config"), "/elsewhere\ncommitted,index\nfsync\nfalse\ntrue\n");
  // Nothing of it in the repository's own configuration; the untracked cache lives in the
  // index, as an extension that every Git since 2.8 reads.
  EXPECT_EQ(sh("git -C '" + root_ +
               "' config --local --get-regexp "
               "'^core\\.fsync|^core\\.untrackedcache|^gc\\.'")
                .out,
            "");
  EXPECT_EQ(sh("grep -c UNTR '" + root_ + "/.git/index'").out, "1\n");
}

TEST_F(Notify, SaysWhichCommandRunsAndSinceWhenAndAHungOneStaysInView) {
  // A cycle that commits: each command's start, then the outcome. Then a pre-commit hook that
  // never ends: the status names the commit from then on, and the watchdog hears nothing.
  const std::string clock = "\\d\\d:\\d\\d:\\d\\d";
  const std::string hookPid = dir_ / "hook.pid";
  NotifySocket socket(dir_ / "notify");
  writeFile(root_ + "/first.txt", "changed\n");
  Service::Options o = options("300ms", socket.name());
  o.env.push_back("WATCHDOG_USEC=200000");
  Service service(o);

  EXPECT_EQ(socket.next(), "READY=1\nWATCHDOG=1");
  for (const std::string command :
       {"status", "add", "config", "config", "commit", "status", "add", "config", "config"}) {
    std::string message = socket.nextMatching(std::regex("STATUS=[\\s\\S]*"));
    EXPECT_TRUE(std::regex_match(
        message, std::regex("STATUS=Running git " + command + " since " + clock + "\nWATCHDOG=1")))
        << message;
    if (command == "commit") {
      message = socket.nextMatching(std::regex("STATUS=[\\s\\S]*"));
      EXPECT_TRUE(std::regex_match(message, std::regex("STATUS=Committed at " + clock +
                                                       "\n"
                                                       "WATCHDOG=1")))
          << message;
      writeScript(root_ + "/.git/hooks/pre-commit",
                  "echo $$ > '" + hookPid + "'\nexec sleep 600\n");
      writeFile(root_ + "/first.txt", "changed again\n");
    }
  }
  ASSERT_EQ(socket.nextMatching(std::regex("STATUS=Running git commit[\\s\\S]*")).empty(), false);
  ASSERT_TRUE(waitUntil([&] { return !readFile(hookPid).empty(); }));
  // Hung: a second passes (five watchdog times) without a message of any kind.
  EXPECT_EQ(socket.next(std::chrono::seconds(1)), "");
  EXPECT_EQ(service.log().find("Running git"), std::string::npos);
  EXPECT_EQ(service.stdout_().find("Running git"), std::string::npos);
  service.stop();
  sh("kill " + readFile(hookPid));
}

TEST_F(Notify, PingsTheWatchdogThroughALongSleep) {
  NotifySocket socket(dir_ / "notify");
  Service::Options o = options("1h", socket.name());
  o.env.push_back("WATCHDOG_USEC=100000");
  Service service(o);
  ASSERT_TRUE(std::regex_match(socket.nextMatching(std::regex("STATUS=Nothing[\\s\\S]*")),
                               std::regex("STATUS=Nothing to commit at .*\nWATCHDOG=1")));
  // Each of these comes within half the watchdog's time of the one before.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(socket.next(std::chrono::milliseconds(300)), "WATCHDOG=1") << i;
  }
}

TEST_F(Notify, AStatusFromOutputThatIsNotUtf8IsValidUtf8) {
  // A hook refuses the commit with a file name in Latin-1; systemd drops a status that is not
  // UTF-8, so the byte is replaced.
  NotifySocket socket(dir_ / "notify");
  writeScript(root_ + "/.git/hooks/pre-commit", "printf 'refused: caf\\351.txt\\n'\nexit 1\n");
  writeFile(root_ + "/first.txt", "changed\n");
  Service service(options("1h", socket.name()));
  const std::string message = socket.nextMatching(std::regex("STATUS=Failed[\\s\\S]*"));
  EXPECT_TRUE(message.ends_with(
      "Error executing doCommitAll with code exit status 1 and out: refused: caf\xEF\xBF\xBD.txt"))
      << message;
  // The log keeps Git's bytes as they were.
  EXPECT_NE(service.log().find("refused: caf\351.txt"), std::string::npos);
}
