#pragma once

// One command to Watchman through its command-line client, which starts the daemon when none
// answers on the socket. A
// process per command costs a few milliseconds, next to the work it saves Git; in return the
// monitor needs no socket code of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"
#include "fsmonitor/bser.h"

namespace fsmonitor {

struct Watchman {
  std::string program;           // the client's path
  std::vector<std::string> env;  // its environment, NAME=value
  std::string dir;               // its working directory
  int64_t timeLimit = 0;         // nanoseconds a command may take before it is given up
  std::string stateDir;          // the daemon's socket, state, log and pid file go here
};

// The folder of the daemon that the hook asks: treekeeper-watchman-UID in TMPDIR (or /tmp).
// Watchman's own default folder would get the set-group-ID bit, which the service's sandbox
// (RestrictSUIDSGID=) refuses; named in full, the daemon makes no folder of its own. Under the
// units /tmp is the instance's private one, so each instance has a Watchman of its own.
std::string stateDirectory();

// Sends `command` (a JSON array such as ["clock", "/root"]) and reads the answer. A failure
// says why in a line: the client's failure and last line of output, an answer that cannot be
// read, or the text of the "error" Watchman answered with.
struct Answer {
  bser::Value value;
  Failure err;
};
Answer ask(const Watchman& watchman, const std::string& command);

// `text` as a JSON string, quotes included; its bytes are passed on as they are but for the
// ones JSON must escape.
std::string jsonString(std::string_view text);

}  // namespace fsmonitor
