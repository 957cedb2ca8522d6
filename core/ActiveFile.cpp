#include "core/ActiveFile.h"

void ActiveFileBegin(const char*, const char*, int, int, int, int) {}
void ActiveFileEnd(int, int) {}
void ActiveDatabaseBegin(const char*, const char*, int, int) {}
void ActiveDatabaseEnd(int) {}
void ActiveMarkFileBegin(const char*, int, int, int, int) {}
void ActiveMarkFileEnd(int, int, int) {}
int CountActiveFiles() { return 0; }
