#pragma once

#include "sync/git.h"

// Writes the fixed committer identity into the repository's own configuration: the user name
// first, then the e-mail address. A failure is logged on the standard channel and returned with
// the failed command's output; the e-mail is not tried after a failed user name.
commandResult setIdentity();
