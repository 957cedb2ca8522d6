#pragma once
// What core asks of parts of the program that sit above it: the download
// dispatcher, password protection, the group list and the search client. The
// program installs one implementation at start-up; tests install a fake.
// Until one is installed every question gets the answer of a program that has
// none of those parts: nothing to wake, names are not hidden, there are no
// groups and no search-server selection.
//
// Transfer, storage and the decoder ask the same questions through these
// shortcuts rather than through seams of their own. No hook is called while
// the counter lock (core/ProgramFlags.h) is held.

class IgBase;

class CoreHooks
{
public:
    virtual ~CoreHooks() = default;

    // ---- Download dispatcher ------------------------------------------------
    // Wakes the dispatcher for a pass (a connection, a byte budget or a paused
    // download came free).
    virtual void WakeDispatcher() {}

    // ---- Password protection ------------------------------------------------
    // True while protected names are hidden (protection on, not unlocked).
    virtual bool AreProtectedNamesHidden() { return false; }

    // ---- Group list -----------------------------------------------------------
    // Walks all groups under the group-list lock: FirstGroup references the
    // first group, NextGroup releases the given one and references the
    // following one (null at the end), UnlockGroup releases a reference
    // without moving on.
    virtual IgBase* FirstGroup(bool /*wait*/) { return nullptr; }
    virtual IgBase* NextGroup(IgBase* /*group*/) { return nullptr; }
    virtual void UnlockGroup(IgBase* /*group*/) {}

    // ---- Search client --------------------------------------------------------
    // The search client's current server selections, the defaults of the
    // configuration's MP3 (tag 191) and binary (tag 203) search-server texts.
    // Each answer is a new allocation (memalloc) the caller frees, or null
    // when there is no selection.
    virtual char* GetCurrentMp3SearchServers() { return nullptr; }
    virtual char* GetCurrentBinarySearchServers() { return nullptr; }
};

// Installs hooks (null restores the defaults). The object must outlive its
// installation and every call that may still run through it.
void InstallCoreHooks(CoreHooks* hooks);
// The installed hooks, or the defaults; never null.
CoreHooks& GetCoreHooks();

// Shortcuts through GetCoreHooks() for the callers spread over the lower layers.
inline void WakeDispatcher() { GetCoreHooks().WakeDispatcher(); }
inline bool AreProtectedNamesHidden() { return GetCoreHooks().AreProtectedNamesHidden(); }
