#include "logging/setup.h"

namespace logging {

namespace {

constexpr const char* kLogFileName = "main.log";

// Defined in this order in one file, so each exists before anything that points at it.
HandleWriter consoleOut(platform::consoleHandle(1), "/dev/stdout");
HandleWriter consoleErr(platform::consoleHandle(2), "/dev/stderr");
HandleWriter logFile(platform::kNoHandle, kLogFileName);
FanOut logger({&consoleOut, &logFile});
FanOut errorFanOut({&logFile, &consoleErr, &consoleOut});
// Under systemd with standard output in the journal, the journal's copy of an error line is
// marked with priority err (3), so that `journalctl -p err` lists the failures; main.log and
// standard error get the line as it is. A line without a mark is taken at the stream's own
// priority, info.
PriorityWriter journalOut(&consoleOut, "<3>");
FanOut journalErrorFanOut({&logFile, &consoleErr, &journalOut});

}  // namespace

Channel Standard(&consoleErr, "", kDate | kTime);
Channel Error(nullptr, formatMessage("%sERROR:%s ", {"\x1b[0;101m", "\x1b[0m"}), kDate | kTime);

void setUp() {
  platform::prepareProcess();
  consoleOut = HandleWriter(platform::consoleHandle(1), "/dev/stdout");
  consoleErr = HandleWriter(platform::consoleHandle(2), "/dev/stderr");

  Standard.setFlags(kDate | kTime);
  platform::OpenResult file = platform::createLogFile(kLogFileName);
  if (file.err) {
    Standard.printf("Error creating log file: %v", {file.err});
    platform::exitProcess(1);
  }
  logFile = HandleWriter(file.handle, kLogFileName);
  Standard.setDestination(&logger);
  if (platform::stdoutIsJournal()) {
    Error.setDestination(&journalErrorFanOut, &errorFanOut);
  } else {
    Error.setDestination(&errorFanOut);
  }
}

}  // namespace logging
