#pragma once
// What the queue model's tests share: a world of fake clock, speed, focus and
// settings that counts the cancels it is asked for, and the dispatcher's own
// queueing steps without its thread (serial, master list, pending list, row).
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "download/Dispatcher.h"
#include "download/DispatcherState.h"
#include "download/QueueModel.h"
#include "download/tests/RequestLists.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"

class QueueFakeDispatchWorld : public DispatchWorld
{
public:
    bool GetServer(int, DispatchServer*) override { return false; }
    DispatchFocus GetFocus() override { return focus; }
    bool OldestFirst() override { return oldest; }
    bool PreferShownGroup() override { return preferShown; }
    bool IsPaused() override { return paused; }
    bool IsRebuilding(IgBase*) override { return false; }

    DispatchFocus focus;
    bool oldest = false;
    bool preferShown = false;
    bool paused = false;
};

class QueueFakeWorld : public QueueModelWorld
{
public:
    double Now() override { return now; }
    double AverageSpeed() override { return speed; }
    DispatchWorld& Dispatch() override { return dispatch; }
    double SizeFactor(const RdcSet*) override { return 1.0; }
    bool IsAccessible(const IgBase*) override { return accessible; }
    void QueueCancel(IgBase* group, int32_t record) override { cancels.emplace_back(group, record); }
    void DeleteDownload(IgBase* group, mrb*, int32_t record) override { deletes.emplace_back(group, record); }
    MbHold HoldBase(IgBase*) override { return MbHold(); }
    void PostStopAll() override { stopAll++; }

    QueueFakeDispatchWorld dispatch;
    double now = 0;
    double speed = 0;
    bool accessible = true;
    std::vector<std::pair<IgBase*, int32_t>> cancels;
    std::vector<std::pair<IgBase*, int32_t>> deletes;
    int stopAll = 0;
};

// The dispatcher's queueing without its thread; the request lock is held.
inline void QueueLikeDispatcher(mrb* block)
{
    block->serial = Dispatch().nextSerial++;
    InsMasterTail(block, false);
    InsertPendingByPriority(block);
    QueueModelAddRow(block);
}
