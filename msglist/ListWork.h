#pragma once
// The message list's work that the main frame runs on its behalf.
struct LockRequest;

// Runs the work of a granted record-file lock request (its command code says
// what) with the lock held; the frame releases the lock afterwards.
void RunLockGrantWork(LockRequest& request);
// Reads the display filters (at start; msglist/DisplayFilter.h).
void LoadFiltersFile();
