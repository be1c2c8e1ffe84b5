#pragma once

// One command to Watchman through its command-line client, which finds the daemon's socket the
// way every other client on the machine does and starts the daemon when none answers. A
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
};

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
