#pragma once

// One scan cycle: removes a stale index lock, asks Git for the short status and, when it prints
// anything, stages everything, sets the committer identity and commits with the message
// "Update". Every step is logged; nothing is returned and nothing is kept for the next cycle.
void doRun();
