#include "core/ActiveFile.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/Registry.h"
#include "core/StartupLog.h"

namespace {

constexpr int kSlots = 5;
constexpr size_t kDescriptionLength = 299;

enum class Family
{
    File,      // ActiveFileBegin: matched by id
    Database,  // ActiveDatabaseBegin: matched by group number
    MarkFile,  // ActiveMarkFileBegin: matched by server, group and project
};

struct ActiveRecord
{
    Family family;
    std::string path;
    std::string description;
    int id;
    int kind;
    int extra;
    int group;
    int project;
    int slot;  // registry slot 0..4, or -1 when all five were taken
};

// The list and the registry values change together under this lock, so a
// record that ends never leaves its value behind to a Begin still writing it.
constinit std::mutex g_activeLock;
constinit std::vector<ActiveRecord> g_active;

void SlotName(int slot, char* name, size_t size) { std::snprintf(name, size, "ActiveFile%d", slot); }

int FreeSlot()
{
    for (int slot = 0; slot < kSlots; ++slot) {
        bool used = false;
        for (const ActiveRecord& record : g_active)
            used |= record.slot == slot;
        if (!used)
            return slot;
    }
    return -1;
}

void Begin(ActiveRecord record, bool log)
{
    if (record.description.size() > kDescriptionLength)
        record.description.resize(kDescriptionLength);
    std::lock_guard<std::mutex> hold(g_activeLock);
    record.slot = FreeSlot();
    if (record.slot >= 0) {
        std::string value = record.path + "|" + record.description + "|";
        for (int number : {record.id, record.kind, record.extra, record.group, record.project})
            value += std::to_string(number) + "|";
        char name[24];
        SlotName(record.slot, name, sizeof name);
        // A record that cannot be stored only weakens crash recovery; the
        // operation itself goes on. The records serve after the program's own
        // crash, which the page cache outlives, so they need no fsync.
        UnsyncedRegistryWrites unsynced;
        WriteRegString(name, value.c_str());
    }
    if (log)
        StartupLog("(%d) %s %s", record.id, record.path.c_str(), record.description.c_str());
    g_active.push_back(std::move(record));
}

template <typename Match>
void End(Match match, int id, bool log)
{
    std::lock_guard<std::mutex> hold(g_activeLock);
    bool found = false;
    for (auto it = g_active.begin(); it != g_active.end(); ++it) {
        if (!match(*it))
            continue;
        found = true;
        if (it->slot >= 0) {
            char name[24];
            SlotName(it->slot, name, sizeof name);
            UnsyncedRegistryWrites unsynced;
            DeleteRegValue(name);
        }
        if (log)
            StartupLog("(%d) Finished %s %s", id, it->path.c_str(), it->description.c_str());
        g_active.erase(it);
        break;
    }
    if (!log)
        return;
    if (!found)
        StartupLog("(***) File open completed");
    for (const ActiveRecord& record : g_active)
        StartupLog("(%d) Still active %s %s", record.id, record.path.c_str(), record.description.c_str());
}

}  // namespace

void ActiveFileBegin(const char* path, const char* description, int id, int kind, int log, int extra)
{
    Begin({Family::File, path ? path : "", description ? description : "", id, kind, extra, 0, 0, -1}, log != 0);
}

void ActiveFileEnd(int id, int log)
{
    End([id](const ActiveRecord& r) { return r.family == Family::File && r.id == id; }, id, log != 0);
}

void ActiveDatabaseBegin(const char* path, const char* displayName, int groupNumber, int kind)
{
    Begin(
        {Family::Database, path ? path : "", displayName ? displayName : "", groupNumber, kind, 0, groupNumber, 0, -1},
        false);
}

void ActiveDatabaseEnd(int groupNumber)
{
    End([groupNumber](const ActiveRecord& r) { return r.family == Family::Database && r.group == groupNumber; },
        groupNumber, false);
}

void ActiveMarkFileBegin(const char* path, int serverId, int groupNumber, int projectNumber, int mode)
{
    Begin({Family::MarkFile, path ? path : "", "", serverId, mode, 0, groupNumber, projectNumber, -1}, false);
}

void ActiveMarkFileEnd(int serverId, int groupNumber, int projectNumber)
{
    End(
        [=](const ActiveRecord& r) {
            return r.family == Family::MarkFile && r.id == serverId && r.group == groupNumber &&
                   r.project == projectNumber;
        },
        serverId, false);
}

int CountActiveFiles()
{
    std::lock_guard<std::mutex> hold(g_activeLock);
    return static_cast<int>(g_active.size());
}
