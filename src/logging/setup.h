#pragma once

#include "logging/channel.h"

namespace logging {

// The standard channel: console standard output and main.log once set up; before that,
// console standard error.
extern Channel Standard;
// The error channel: main.log, console standard error and standard output, each line tagged
// with a red "ERROR:". When standard output is systemd's journal, the line that goes there
// carries the priority err as well, but for the lines of printfRoutine.
extern Channel Error;

// Creates or empties main.log in the working directory and points both channels at their
// destinations. When the log file cannot be created it prints one line on standard error and
// ends the process with status 1. Runs once, before anything else logs.
void setUp();

}  // namespace logging
