#include "core/SystemIntegration.h"

int RegisterNzbAssociation(const char*) { return 0; }
void FixUninstallString() {}
void ClearMediaPlayerRecentLists() {}
int DetectFirewall(char* text, int size)
{
    if (text && size > 0)
        *text = '\0';
    return 0;
}
int RegisterComServer(const char*, int) { return 0; }
int EnablePrivilege(const char*, char* errorText, int errorSize)
{
    if (errorText && errorSize > 0)
        *errorText = '\0';
    return 1;
}
int ShutdownWindows(int, char* errorText, int errorSize)
{
    if (errorText && errorSize > 0)
        *errorText = '\0';
    return 0;
}
void SetShutdownCommand(const std::vector<std::string>&) {}
int GetFileInfo(const char*, double* c, int64_t* s, double* w, double* a)
{
    if (c)
        *c = 0;
    if (s)
        *s = 0;
    if (w)
        *w = 0;
    if (a)
        *a = 0;
    return 0;
}
int BrowseForFolder(const char*, char*, int, const char*) { return 0; }
