// File sets downloaded from the message list over the real news server: the
// volumes of a RAR set posted as multipart yEnc posts by uuenview with the
// PAR2 files of "par2 create", one volume left off. "Download and decompress
// RAR archive" offers the set through its dialog, queues its members and the
// post-processing repairs the missing volume and extracts the archive.
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "core/Paths.h"
#include "decoding/PendingFileSets.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/HeaderDownload.h"
#include "download/Multipart.h"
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

class RealMessagesInnSetDownloads : public list_inn::SetsInn
{
protected:
    // The flags of the set's rows, for a failure's message.
    std::string SetFlags(CRowListView& view)
    {
        std::string out;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char text[700];
            view.Rows().Store().GetColumnText(row, 0, text, sizeof text);
            const Md* md = view.Core().GetRowMd(row);
            if (md != nullptr && (std::strstr(text, ".part") != nullptr || std::strstr(text, ".par2") != nullptr)) {
                char flags[16];
                std::snprintf(flags, sizeof flags, " %x", md->flags);
                out += flags;
            }
        }
        return out;
    }
};

// "Download and decompress RAR archive" with volume 4 missing: the dialog's
// "download with PAR, decompress" answer queues every member, the
// post-processing rebuilds volume 4 from the PAR2 files and extracts the
// archive as bsdtar does from the whole set; the members go and the new
// message's row appears.
TEST_F(RealMessagesInnSetDownloads, RarSetWithAMissingVolumeIsRepairedAndExtracted)
{
    igclass* group = nullptr;
    ASSERT_NO_FATAL_FAILURE(ShowRarSet(4, &group));
    CRowListView& view = *m_view;
    const int setRows = SetRows(view);
    ASSERT_GT(setRows, 0);
    std::set<int32_t> before;
    for (int row = 0; row < view.Core().GetRowCount(); ++row)
        before.insert(view.Core().GetRowRecord(row));
    const int focus = RowOf(".part01.rar");
    ASSERT_GE(focus, 0);
    view.Rows().Store().SelectOneItem(focus, -1, false);

    ScopedBoxScript script;
    QueueBoxAnswer(kSetDownload | kSetWithPar | kRarDecompress);
    view.OnCommand(3119, 0, 0);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].dialog);
    EXPECT_EQ(shown[0].caption.toStdString(), "CRARcheck");

    char folder[kPathSize];
    ASSERT_TRUE(group->MakeFilesFolder(folder, -1));
    const std::map<std::string, std::string> expected = FilesByName(m_work + "/expected");
    ASSERT_FALSE(expected.empty());
    int32_t result = 0;
    const bool ended = RunEventsUntil(
        [&] {
            view.OnTimer();
            if (SetRows(view) != 0)
                return false;
            for (int row = 0; row < view.Core().GetRowCount(); ++row) {
                const Md* md = view.Core().GetRowMd(row);
                if (md != nullptr && before.count(md->record) == 0 && (md->flags & kStatusHasFiles) != 0)
                    result = md->record;
            }
            return result != 0;
        },
        60000);
    ASSERT_TRUE(ended) << "set rows left: " << SetRows(view) << ", flags" << SetFlags(view);
    const std::map<std::string, std::string> extracted = FilesByName(folder);
    for (const auto& [name, bytes] : expected) {
        const auto found = extracted.find(name);
        ASSERT_NE(found, extracted.end()) << name;
        EXPECT_TRUE(found->second == bytes) << name;
    }
}

}  // namespace
