#pragma once

// One scan cycle: removes an index lock left by a dead Git (ten minutes old or more), asks Git
// for the short status and, when it prints anything, stages everything, sets the committer
// identity and commits with the message "Update". Every step is logged; nothing is returned
// and nothing is kept for the next cycle.
void doRun();
