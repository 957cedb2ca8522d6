#pragma once
// What the scanner-pass tests against the real news servers share: a fixture
// template around InnPosting (Fixture: the screening or the processing
// fixture) that sets the scanner's settings and opens a fresh newsgroup
// table, ends a pass's world again, enters newsgroups in the table and reads
// the subjects the scans handed over.
#include <gtest/gtest.h>

#include <string>

#include "core/cfgclass.h"
#include "core/i4id.h"
#include "core/memalloc.h"
#include "interest/igclass.h"
#include "interest/tests/InnPosting.h"
#include "newsgroups/NgTable.h"
#include "scan/Gleanor.h"
#include "scan/GleanorScan.h"
#include "storage/Message.h"
#include "transfer/MsgList.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

template <class Fixture>
class ScanPassFixture : public InnPosting<Fixture>
{
protected:
    // How the scanner spreads a pass over the servers.
    struct PassSettings
    {
        int multiServerScan;     // servers scanned side by side
        int serversAtOnce;       // cfg.gleanorServersAtOnce
        int serverConnectTries;  // cfg.serverConnectTries
    };

    // The settings every pass test starts from, the given spread, and a fresh
    // newsgroup table (a failure to open it is fatal). The caller's clock and
    // settings of its own come first; the hooks and the scan's list after.
    void StartScanWorld(const PassSettings& settings)
    {
        cfg.rescanMissingMessages = 0;
        cfg.gleanorMinutes = 60;
        cfg.multiServerScan = settings.multiServerScan;
        cfg.gleanorServersAtOnce = settings.serversAtOnce;
        cfg.serverConnectTries = settings.serverConnectTries;
        g_i4id.Set(0, 0);
        g_NgTable.ResetForTest();
        char path[400];
        char text[200] = {};
        ASSERT_EQ(g_NgTable.Open(path, text, sizeof text), 1) << text;
        g_NgTable.Load();
        g_NgTable.SetLoaded();
    }

    // Ends the passes, the sessions, the hooks, what list still holds, the
    // interest groups, the table and the servers.
    void EndScanWorld(MsgList& list)
    {
        SetGleanorMode(0);
        FreeAllSessions();
        InstallTransferHooks(nullptr);
        InstallGleanorMsgList(nullptr);
        list.DelAllMessages();
        ScannedNewsgroups.Publish(Bitvec());
        igDeleteAll();
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        FreeSibList();
    }

    // The newsgroup in the table, carried by server, in an interest group of
    // the given priority; its table index.
    int Newsgroup(sib* server, const std::string& name, int priority = 5)
    {
        EXPECT_EQ(g_NgTable.AddFromServer(server, name.c_str(), 10, false, true), 1);
        const int index = NgFindByName(name.c_str());
        EXPECT_GT(index, 0);
        this->AddGroup(index, [priority](igclass& group) { group.priority = priority; });
        BuildScannedNewsgroupSet();
        return index;
    }

    // Calls each(subject) for each article list holds (an empty subject for
    // one without), in order, releasing them; true when the last message
    // taken was the pass's marker.
    template <class Each>
    static bool TakeHanded(MsgList& list, Each each)
    {
        bool endedWithMarker = false;
        while (list.Count() > 0) {
            Message* m = list.GetMessage();
            if (m == nullptr)
                break;
            endedWithMarker = m->IsEndOfPass();
            if (!m->IsEndOfPass()) {
                char* text = m->GetText(0);
                const std::string t = text != nullptr ? text : "";
                memfree(text);
                const size_t at = t.find("\nSubject: ");
                each(at == std::string::npos ? "" : t.substr(at + 10, t.find('\r', at) - at - 10));
            }
            MessageRelease(m);
        }
        return endedWithMarker;
    }
};
