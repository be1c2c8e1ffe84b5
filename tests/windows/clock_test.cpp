// The local time of the log under the machine's time zone as Windows keeps it, whatever a TZ
// variable inside says (a Unix-style shell or a container may export one). Under Wine the
// machine's zone is the host zone of the process that started Wine: tests/windows/in-zone sets
// it and passes the offset that the host's own zone database gives for now in
// TREEKEEPER_TEST_MACHINE_OFFSET. Without that variable the offset is the one Windows applies.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "service.h"
#include "win_support.h"

namespace {

using namespace win_support;

constexpr int64_t kDay = 24 * 60 * 60;

int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t ticksOf(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Whole seconds of UTC since 1970.
int64_t utcSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (ticksOf(now) - 116444736000000000LL) / 10000000;
}

// "+05:30", "-03:30" or "Z" in seconds east of UTC; nullopt for anything else.
std::optional<int> parseOffset(const std::string& text) {
  if (text == "Z") {
    return 0;
  }
  int hours = 0, minutes = 0;
  char sign = 0, end = 0;
  if (text.size() != 6 ||
      std::sscanf(text.c_str(), "%c%2d:%2d%c", &sign, &hours, &minutes, &end) != 3 ||
      (sign != '+' && sign != '-') || minutes > 59 || (hours == 0 && minutes == 0)) {
    return std::nullopt;
  }
  const int seconds = hours * 3600 + minutes * 60;
  return sign == '-' ? -seconds : seconds;
}

// The machine's offset from UTC now, in the form the `Running at` line writes it.
std::string machineOffset() {
  if (const char* given = std::getenv("TREEKEEPER_TEST_MACHINE_OFFSET")) {
    return given;
  }
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  const int64_t minutes = (ticksOf(local) - ticksOf(utc) + 300000000) / 600000000;
  if (minutes == 0) {
    return "Z";
  }
  char text[8];
  std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+',
                static_cast<int>(std::llabs(minutes) / 60),
                static_cast<int>(std::llabs(minutes) % 60));
  return text;
}

struct Inside {
  const char* name;
  const char* tz;  // nullptr: no TZ at all
};
void PrintTo(const Inside& inside, std::ostream* out) {
  *out << "TZ=" << (inside.tz != nullptr ? inside.tz : "(unset)");
}

class WindowsClock : public ::testing::TestWithParam<Inside> {
 protected:
  void SetUp() override {
    for (const char* d : {"work", "repo", "repo\\.git", "bin", "ctl"}) {
      CreateDirectoryA((dir_ / d).c_str(), nullptr);
    }
    CopyFileW(platform::windows::widen(hostPath(FAKE_GIT_EXE)).c_str(),
              platform::windows::widen(dir_ / "bin\\git.exe").c_str(), FALSE);
  }
  TempDir dir_;
};

TEST_P(WindowsClock, EveryHeaderAndTheRunningLineKeepTheMachinesZone) {
  const std::string expected = machineOffset();
  const std::optional<int> offset = parseOffset(expected);
  ASSERT_TRUE(offset) << "machine offset " << expected;

  const Inside inside = GetParam();
  std::vector<std::string> settings{"ROOT=" + (dir_ / "repo"), "SCAN_INTERVAL=1h",
                                    "PATH=" + (dir_ / "bin"), "FAKE_GIT_CTL=" + (dir_ / "ctl")};
  settings.push_back(inside.tz != nullptr ? std::string("TZ=") + inside.tz : "TZ");
  const int64_t before = utcSeconds();
  Service service(dir_ / "work", settings);
  ASSERT_TRUE(service.waitForLog("Nothing to commit")) << service.log();
  const int64_t after = utcSeconds() + 1;
  const std::string log = service.log();

  // A local time, taken back to UTC by the machine's offset, lies between the start and now.
  auto inWindow = [&](int64_t localSeconds) {
    const int64_t utc = localSeconds - *offset;
    return utc >= before && utc <= after;
  };
  auto dateTime = [](int y, int mo, int d, int h, int mi, int s) {
    return daysFromCivil(y, mo, d) * kDay + h * 3600 + mi * 60 + s;
  };

  int headers = 0;
  bool running = false;
  for (const std::string& line : rawLines(log)) {
    if (line.empty()) {
      continue;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, micros = 0;
    if (line.starts_with(kErrorTag)) {
      // The Error channel: date and time.
      ASSERT_EQ(std::sscanf(line.c_str() + kErrorTag.size(), "%4d/%2d/%2d %2d:%2d:%2d ", &y, &mo,
                            &d, &h, &mi, &s),
                6)
          << line;
      EXPECT_TRUE(inWindow(dateTime(y, mo, d, h, mi, s))) << line << "\n" << expected;
    } else {
      // The standard channel: time of day with microseconds, which holds no date.
      ASSERT_EQ(std::sscanf(line.c_str(), "%2d:%2d:%2d.%6d ", &h, &mi, &s, &micros), 4) << line;
      const int64_t utcOfDay = ((h * 3600 + mi * 60 + s - *offset) % kDay + kDay) % kDay;
      EXPECT_LE(((utcOfDay - before) % kDay + kDay) % kDay, after - before) << line << "\n"
                                                                            << expected;
    }
    ++headers;

    const size_t at = line.find("Running at ");
    if (at != std::string::npos) {
      running = true;
      const std::string stamp = line.substr(at + 11);
      ASSERT_GE(stamp.size(), 20u) << line;
      EXPECT_EQ(stamp.substr(19), expected) << line;
      ASSERT_EQ(std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s), 6)
          << line;
      EXPECT_TRUE(inWindow(dateTime(y, mo, d, h, mi, s))) << line << "\n" << expected;
    }
  }
  EXPECT_TRUE(running) << log;
  EXPECT_EQ(headers, 6) << log;
}

INSTANTIATE_TEST_SUITE_P(TzInside, WindowsClock,
                         ::testing::Values(Inside{"IanaName", "Asia/Kolkata"},
                                           Inside{"PosixRuleWithMinutes", "<-0330>3:30"},
                                           Inside{"PosixRuleWithDaylightSaving", "EST5EDT"},
                                           Inside{"Unset", nullptr}),
                         [](const ::testing::TestParamInfo<Inside>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
