#pragma once

#include <string>

#include "bytes.h"
#include "failure.h"

// The repository root: the working directory of every Git command. Written once at start-up.
extern std::string ROOT;

// What a Git command gives back: everything it wrote to standard output and standard error, in
// the order written, and whether it failed. `out` is kept when the command failed too.
struct commandResult {
  Bytes out;
  Failure err;
};

// The committer e-mail address written into the repository before every commit.
inline constexpr const char* kCommitterEmail = "system@example.com";

// Each runs one Git command in ROOT to its end.
commandResult doStatus();  // git status -s
// git status -s with GIT_OPTIONAL_LOCKS=0, never with the file system monitor: a look at the
// whole tree that leaves the index (and the monitor's token in it) as it was.
commandResult doFullStatus();
commandResult doAddAll();  // git add .
// git commit -m Update. The staging before it has taken every change, and without -a the
// commit rewrites the index through Git's flushed path: `commit -a` writes its index without
// flushing it whatever core.fsync says, so a power cut right after the commit would leave an
// empty index that every later command refuses.
commandResult doCommit();
commandResult setUsername();  // git config user.name system
commandResult setEmail();     // git config user.email system@example.com
