#pragma once
// The message list view in a window (ViewFixture) with a download dispatcher
// of the test's own installed for the test's length: what the list queues
// reaches m_dispatch and never a server.
#include <cstdint>
#include <set>
#include <vector>

#include "requests/Mrb.h"
#include "ui/msglist/ListReadingOwner.h"
#include "ui/msglist/tests/CRowListViewTest.h"

namespace view_test {

// A dispatcher that records what each queued download asks for, in queueing
// order, and frees the block. The multipart requests the blocks carried are
// kept for the test to free.
struct RecordingDispatch : RequestDispatch
{
    void QueueMrb(mrb* block) override
    {
        queued.push_back(block->rowRecord != 0 ? block->rowRecord : block->record);
        records.push_back(block->record);
        openOptions.push_back(block->fetchOption1);
        launches.push_back(block->fetchOption3);
        if (block->multipart != nullptr)
            requests.insert(block->multipart);
        FreeMrb(block);
    }
    void Clear()
    {
        queued.clear();
        records.clear();
        openOptions.clear();
        launches.clear();
    }
    std::vector<int32_t> queued;   // the row each download is for (a part's head row, else its record)
    std::vector<int32_t> records;  // the record each block fetches
    std::vector<int> openOptions;  // fetch option 1: the reading window opens on arrival
    std::vector<int> launches;     // fetch option 3: the attachment opens on arrival
    std::set<MultipartRequest*> requests;
};

template <class Dispatch>
class DispatchViewFixture : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        InstallRequestDispatch(&m_dispatch);
    }
    void TearDown() override
    {
        InstallRequestDispatch(nullptr);
        ViewFixture::TearDown();
    }

    Dispatch m_dispatch;
};

// DispatchViewFixture for the commands that open what they fetch: boxes go
// to the box script, and at the end the list's reading window is closed and
// the shown group let go.
template <class Dispatch>
class OpeningViewFixture : public DispatchViewFixture<Dispatch>
{
protected:
    void SetUp() override
    {
        DispatchViewFixture<Dispatch>::SetUp();
        if (this->HasFatalFailure())
            return;
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        if (this->m_view != nullptr) {
            ListReadingOwner::For(this->m_view.get())->CloseWindow();
            this->m_view->SetIG(nullptr, false, 0);
        }
        DispatchViewFixture<Dispatch>::TearDown();
    }
};

}  // namespace view_test
