// File sets offered from the message list over the real news server: the
// volumes of a RAR set posted as yEnc posts by uuenview with the PAR2 files
// of "par2 create", one volume left off, offered by "Download and decompress
// RAR archive" through its dialog.
#include <climits>
#include <cstring>
#include <filesystem>

#include "core/Paths.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/HeaderDownload.h"
#include "download/OisSession.h"
#include "download/tests/DownloadTestTools.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "postproc/BackMP.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "storage/Md.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/FileSetDialogCodes.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/msglist/tests/RealMessagesInnSetsFixture.h"

using namespace view_test;

namespace {

class RealMessagesInnSets : public list_inn::SetsInn
{};

// The RAR offer's "mark for later" and "delete all" answers over the real
// set (volume 4 left off): marking tags every volume and PAR2 file and
// leaves the other rows alone; deleting removes every one of them, rows and
// records, and nothing else.
TEST_F(RealMessagesInnSets, RarSetOfferTagsOrDeletesTheWholeSet)
{
    igclass* group = nullptr;
    ASSERT_NO_FATAL_FAILURE(ShowRarSet(4, &group));
    CRowListView& view = *m_view;
    const int setRows = SetRows(view);
    ASSERT_EQ(setRows, inn_list::kRarVolumes - 1 + 3) << "nine volumes and three PAR2 files";
    struct Case
    {
        const char* name;
        int answer;
        int setRowsAfter;
        bool tagged;
    };
    const Case cases[] = {
        {"mark for later", kSetMark | kSetWithPar | kRarDecompress, setRows, true},
        {"delete all", kSetDelete | kSetWithPar, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> members;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char text[700];
            view.Rows().Store().GetColumnText(row, 0, text, sizeof text);
            if (std::strstr(text, ".part") != nullptr || std::strstr(text, ".par2") != nullptr)
                members.push_back(view.Core().GetRowRecord(row));
        }
        const int focus = RowOf(".part01.rar");
        ASSERT_GE(focus, 0);
        view.Rows().Store().SelectOneItem(focus, -1, false);
        const int otherRows = view.Core().GetRowCount() - SetRows(view);
        {
            ScopedBoxScript script;
            QueueBoxAnswer(c.answer);
            view.OnCommand(3119, 0, 0);
            const QList<ShownBox> shown = TakeShownBoxes();
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0].caption.toStdString(), "CRARcheck");
        }
        EXPECT_EQ(SetRows(view), c.setRowsAfter);
        EXPECT_EQ(view.Core().GetRowCount() - SetRows(view), otherRows);
        for (const int32_t record : members) {
            if (c.tagged) {
                EXPECT_NE(StoredFlags(group, record) & kStatusTagged, 0u) << record;
            } else {
                EXPECT_EQ(view.Core().FindRow(record), -1) << record;
                MsgBase* base = group->OpenMessageBase(kMbPriority);
                base->MbLock("test");
                EXPECT_FALSE(base->ReadRecord(record)) << record;
                base->MbUnlock();
            }
        }
    }
}

}  // namespace
