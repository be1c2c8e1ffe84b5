#pragma once

#include <string>

// What one scan cycle came to: nothing to commit, a commit, or a failure that ended it (with
// the first line of the error line it logged, for a status report).
struct CycleOutcome {
  enum Kind { kNothingToCommit, kCommitted, kFailed };
  Kind kind = kNothingToCommit;
  std::string failure;
};

// One scan cycle: removes the index and reference locks left by a dead Git (ten minutes old or
// more, or older than the boot), asks Git for the short status and, when it prints anything,
// stages everything, sets the committer identity and commits with the message "Update". Every step
// is logged; nothing is kept for the next cycle.
CycleOutcome doRun();
