#pragma once
// The program-wide request lock of the message list's downloads, as the main
// frame's timer asks about it: while anyone holds it the timer skips the
// list's work and the status bar for that tick, never waiting for it.

// True while any thread holds the request lock.
bool IsRequestLockHeld();
