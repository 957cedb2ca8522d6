#pragma once
// The start-up log: "Startup.log" in the data folder, one line a message, kept
// for the messages of the start-up (the configuration load among them), which
// come before the event log is open.
//
// A line is the time stamp (Unix seconds of the program clock in hexadecimal),
// two blanks and the formatted text with tab, CR and LF turned into blanks.
// The text is cut to 498 characters. Calls are serialised by the log's own
// lock; a failure to write is never reported (no data folder yet, disk full).
#include <string>

void StartupLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The file the log writes to: "<data folder>/Startup.log"; empty while the
// data folder is not set.
std::string GetStartupLogPath();
