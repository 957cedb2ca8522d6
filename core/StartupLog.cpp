#include "core/StartupLog.h"

void StartupLog(const char* format, ...) { (void)format; }
std::string GetStartupLogPath() { return std::string(); }
