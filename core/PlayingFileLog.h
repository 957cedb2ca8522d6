#pragma once
// The event-log line of a sound the program plays.

// Logs "Playing file <program folder>/<name>" under the sounds category; an
// empty or null name, or a program folder that cannot be found, logs nothing.
void LogPlayingFile(const char* name);
