#pragma once
// The program-wide objects that exist before the application starts and live
// until it ends: built in one fixed order and torn down in the reverse order.
// The main programs and test fixtures use this one path.

// Builds every program-wide object in order. Calling it again while built does nothing.
void InitProgramGlobals();
// Tears them down, last built first. Nothing is saved: the application's own
// shutdown has written its files before.
void TeardownProgramGlobals();
bool AreProgramGlobalsBuilt();

// Test seam: called for every step as it is built (built true) and torn down.
using GlobalsObserver = void (*)(int order, const char* name, bool built);
void SetGlobalsObserver(GlobalsObserver observer);
