#pragma once
// The row animation thread's view of the message list: the shown group's
// downloading records, the rows' states and icons, and the repaints it asks
// of the window thread. Every call takes the host's own guard; once the view
// abandons the host (the thread missed its join deadline at the view's
// destruction) the calls answer as for an empty list and touch nothing of the
// view.
#include <mutex>

#include "msglist/RlvBlink.h"

class ListCore;
class CRowList;

class ViewAnimationHost final : public RowAnimationHost
{
public:
    ViewAnimationHost(ListCore& core, CRowList& rows) : m_core(&core), m_rows(&rows) {}

    // The view goes: waits for the call in progress, then answers nothing
    // more. False when the call in progress did not return within the bound
    // (the view then keeps what the call reaches).
    bool Abandon();

    bool IsListReady() override;
    IgBase* GetShownGroup() override;
    void CollectDownloadingRecords(std::vector<int32_t>& records) override;
    int FindRowOfRecord(int32_t record) override;
    bool GetRowState(int row, uint32_t* status, bool* available, uint8_t* firstIcon) override;
    void SetFirstIcon(int row, uint8_t icon) override;
    void RestoreRowIcons(int row) override;
    bool IsRowOnScreen(int row) override;
    void RequestRepaint(const std::vector<AnimatedRect>& rects) override;
    void BeginLongOperation() override;
    void EndLongOperation() override;

private:
    std::timed_mutex m_guard;
    ListCore* m_core;
    CRowList* m_rows;
};
