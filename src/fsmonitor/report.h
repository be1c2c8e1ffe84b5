#pragma once

// The one line the monitor leaves when it gives Git no answer: appended to the file that
// TREEKEEPER_MONITOR_REPORT names (an absolute path), which the service reads after each Git
// command. Nothing goes to standard error, which Git passes into its own output.

#include <string>

namespace fsmonitor {

// Appends "watchman: REASON" and a newline, with REASON made one line; without the variable,
// or when the file cannot be written, nothing is left anywhere.
void reportFailure(const std::string& reason);

}  // namespace fsmonitor
