// The configuration object: construction, load and save of "Vantle.cfg".
#include "core/cfgclass.h"

cfgclass cfg;

cfgclass::cfgclass() { SetNewInstallationValues(); }
cfgclass::~cfgclass() = default;

void cfgclass::SetNewInstallationValues()
{
    mp3Servers.SetLiteral("All Servers");
    binaryServers.SetLiteral("All Servers");
}

void cfgclass::LoadConfig() { loaded = 1; }
bool cfgclass::SaveConfig() { return true; }
void cfgclass::RotateBackups() {}
void cfgclass::SetupDataFolder() {}
void cfgclass::ClearSearchHistories() {}
void cfgclass::SetExclusionText(const char* text) { exclusionText.Set(text); }
bool cfgclass::HasCompiledExclusion() const { return false; }
bool cfgclass::ExclusionMatches(const char*) const { return false; }

const CfgTag* GetCfgTagTable(int* count)
{
    *count = 0;
    return nullptr;
}
const CfgTag* FindCfgTag(int) { return nullptr; }
void InitFileLocator() {}
bool IsProtectionOn() { return !cfg.passwordCheckValue.IsEmpty(); }
ThreadPriority PriorityFromSetting(int value)
{
    switch (value) {
    case 30: return ThreadPriority::Lowest;
    case 60: return ThreadPriority::BelowNormal;
    case 110: return ThreadPriority::AboveNormal;
    default: return ThreadPriority::Normal;
    }
}
void FreeServerList() {}
int PutDusList(unsigned char*, int* count)
{
    *count = 0;
    return 1;
}
bool ReadDusList(const unsigned char*, int, int) { return true; }
bool FindDusEntry(const char*, char* logon, int, char* password, int)
{
    logon[0] = password[0] = '\0';
    return false;
}
void SetDusEntry(const char*, const char*, const char*) {}
void FreeDusList() {}
int CountDusEntries() { return 0; }
void SetConfigSaveHook(CfgSaveHook) {}
void ResetRotationTime() {}
