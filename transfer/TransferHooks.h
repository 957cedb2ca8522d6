#pragma once
// What the transfer layer asks of parts of the program that sit above it: the
// download dispatcher, the online group contexts, the newsgroup table, the
// group objects, the scanner and the main frame. The program installs one
// implementation at start-up; tests install a fake. Until one is installed
// every question gets the answer of a program that has none of those parts: no
// queued downloads, no newsgroups, no groups, scans may go on and no help is
// offered; the session census comes from the session pool. Waking the
// dispatcher and hiding protected names are core's questions (CoreHooks).
//
// The program-wide counter and dispatch locks that the server records, the
// session pool and the dispatcher share are in core/ProgramFlags.h. No hook is
// called while the counter lock is held.
#include <cstdint>

#include "core/CoreHooks.h"

class IgBase;
class Oig;
class sib;

// The session pool's count of one server's online and send sessions.
struct OnlineSendCounts
{
    int onlineActive = 0;   // online sessions connected and working, or about to connect
    int onlineWaiting = 0;  // online work waiting for a connection (queued requests included)
    int sendActive = 0;     // posting sessions connected and working, or about to connect
    int sendWaiting = 0;    // posting sessions waiting for a connection
};

class TransferHooks
{
public:
    virtual ~TransferHooks() = default;

    // ---- Download dispatcher ------------------------------------------------
    // Queued requests whose best server is this one and that wait for one of
    // its connections; 0 when the server has room or nothing waits.
    virtual int CountServerPending(const sib* /*server*/) { return 0; }

    // ---- Session pool census -------------------------------------------------
    // The session pool's counts (SessionPool.h); tests replace them to set up
    // a census without sessions. Scanner sessions waiting, connected and
    // working, or about to connect; all servers for null.
    virtual int CountGleanorSessions(const sib* server);
    virtual OnlineSendCounts OnlineSendCensus(const sib* server);

    // ---- Online group contexts ----------------------------------------------
    // True while the context is shown online (the user is browsing it).
    virtual bool IsOnlineContext(const Oig* /*context*/) { return false; }
    // The newsgroup id the context works in, -1 for none.
    virtual int GetContextNewsgroup(const Oig* /*context*/) { return -1; }

    // ---- Newsgroup table ----------------------------------------------------
    // Highest newsgroup id of the table, -1 when it is empty.
    virtual int GetHighestNewsgroupId() { return -1; }
    // The name of a newsgroup id into out (at most size - 1 characters); false
    // when the table has no such id.
    virtual bool GetNewsgroupName(int /*newsgroupId*/, char* /*out*/, int /*size*/) { return false; }
    // The newsgroup's flags (0x20 protected); 0 for an unknown id.
    virtual uint32_t GetNewsgroupFlags(int /*newsgroupId*/) { return 0; }
    // Takes the server's bit out of every newsgroup's server mask.
    virtual void RemoveServerFromNewsgroups(int /*serverId*/) {}
    // The newsgroup-list downloads (Nntp.h) add names in one span from a
    // Begin call to EndNewsgroupNames, on their own thread; the table is held
    // for them meanwhile. BeginNewsgroupList starts a full listing of a
    // server; LockNewsgroupNames starts a span that only adds (NEWGROUPS).
    virtual void BeginNewsgroupList() {}
    virtual void LockNewsgroupNames() {}
    // Adds or updates a newsgroup the server listed; 1 taken, 0 refused (a
    // name the table cannot hold, or none: the default).
    virtual int AddServerNewsgroup(const sib* /*server*/, const char* /*name*/, uint32_t /*count*/, bool /*markNew*/)
    {
        return 0;
    }
    // Ends the span and writes the table. complete: a full listing read to
    // its end, so the server's bit leaves the newsgroups it did not list;
    // otherwise the names added stay and no bit is taken off.
    virtual void EndNewsgroupNames(const sib* /*server*/, bool /*complete*/) {}

    // ---- Group objects ------------------------------------------------------
    // The subscribed-newsgroup group of (server, newsgroup), or null.
    virtual IgBase* FindSubscribedGroup(int /*serverId*/, int /*newsgroupId*/) { return nullptr; }
    // As FindSubscribedGroup, creating the group when it is missing; null when
    // it cannot be made.
    virtual IgBase* GetSubscribedGroup(int /*serverId*/, int /*newsgroupId*/) { return nullptr; }
    // The name the group shows, or null for none.
    virtual const char* GetGroupDisplayName(const IgBase* /*group*/) { return nullptr; }
    // Deletes the subscribed-newsgroup group of (server, newsgroup) with its files.
    virtual void DeleteSubscribedGroup(int /*serverId*/, int /*newsgroupId*/) {}
    // Takes the server out of every interest group's server choice.
    virtual void RemoveServerFromGroups(int /*serverId*/) {}
    // Rewrites the group list files.
    virtual void WriteGroupList() {}

    // ---- Scanner ------------------------------------------------------------
    // False when the scanner wants the server's scan ended early.
    virtual bool ScanServerMayContinue(const sib* /*server*/) { return true; }

    // ---- Main frame ---------------------------------------------------------
    // Offers the help topic about a failure (the status line's help button).
    // Error boxes go through PostErrorText (core/FrameCommands.h).
    virtual void OfferHelp(int /*topic*/, const char* /*text*/) {}
};

// Installs hooks (null restores the defaults). The object must outlive its
// installation and every call that may still run through it.
void InstallTransferHooks(TransferHooks* hooks);
// The installed hooks, or the defaults; never null.
TransferHooks& GetTransferHooks();

// Shortcuts through GetTransferHooks() for the callers spread over the layer.
inline int CountServerPending(const sib* server) { return GetTransferHooks().CountServerPending(server); }
inline void OfferHelp(int topic, const char* text) { GetTransferHooks().OfferHelp(topic, text); }
