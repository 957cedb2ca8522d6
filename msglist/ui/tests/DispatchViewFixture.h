#pragma once
// The message list view in a window (ViewFixture) with a download dispatcher
// of the test's own installed for the test's length: what the list queues
// reaches m_dispatch and never a server.
#include "msglist/requests/Mrb.h"
#include "msglist/ui/tests/CRowListViewTest.h"

namespace view_test {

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

}  // namespace view_test
