// Section sets downloaded from the message list over the real news server:
// "x.avi" cut by split into "x.avi.001" ... with the PAR2 files of "par2
// create", and "clip.ts" cut into "clip.NNN.ts", each section posted as a
// yEnc multipart post by uuenview. Offered through the set's dialog with
// "combine" and "delete the parts", the sections are fetched, joined by the
// post-processing into the original file and go from the list.
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "core/Paths.h"
#include "decoding/ui/FileSetDialogCodes.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "msglist/ui/tests/CRowListViewTest.h"
#include "msglist/ui/tests/RealMessagesInnSetsFixture.h"
#include "platform/ui/MessageBox.h"
#include "storage/Md.h"

using namespace view_test;

namespace {

class RealMessagesInnSplitSets : public list_inn::SetsInn
{
protected:
    // Rows whose subject column holds text.
    int RowsNaming(CRowListView& view, const char* text)
    {
        int rows = 0;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char shown[700];
            view.Rows().Store().GetColumnText(row, 0, shown, sizeof shown);
            rows += std::strstr(shown, text) != nullptr ? 1 : 0;
        }
        return rows;
    }
};

// Both kinds of section set offered through their dialogs, answered "combine
// and delete the parts": the joined file equals the original and the
// sections' rows go. The split set starts from its thread (Enter on its
// collapsed head), the transport stream from "Combine transport stream
// files".
TEST_F(RealMessagesInnSplitSets, SectionSetsThroughTheirDialogsGiveTheOriginals)
{
    std::string failure;
    ASSERT_TRUE(PostSectionSets(&failure)) << failure;
    igclass* group = Subscribed();
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = ShowGroup(group);
    struct Case
    {
        const char* name;
        const char* sectionText;  // in the subject column of the set's rows
        const char* dialog;
        int answer;
        const char* original;
    };
    const Case cases[] = {
        {"split", "x.avi.0", "CSplitFileStart", kSetDownload | kSplitCombine | kSplitDeleteParts, "x.avi"},
        {"transport stream", "clip.0", "CTsFileStartDlg", kSetDownload | kTsCombine | kTsDeleteParts, "clip.ts"},
    };
    EXPECT_EQ(0xC000B, cases[0].answer);
    EXPECT_EQ(0xC0000B, cases[1].answer);
    char folder[kPathSize];
    ASSERT_TRUE(group->MakeFilesFolder(folder, -1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(RowsNaming(view, c.sectionText), 0);
        const int row = RowOf(c.sectionText);
        ASSERT_GE(row, 0);
        SelectOnly({row});
        {
            ScopedBoxScript script;
            QueueBoxAnswer(c.answer);
            if (std::strcmp(c.dialog, "CSplitFileStart") == 0)
                view.ConfirmThreadSplitSet(row);
            else
                view.OnCommand(3883, 0, 0);
            const QList<ShownBox> shown = TakeShownBoxes();
            ASSERT_EQ(shown.size(), 1);
            EXPECT_TRUE(shown[0].dialog);
            EXPECT_EQ(shown[0].caption.toStdString(), c.dialog);
        }
        const std::string original = inn_list::ReadWhole(m_work + "/originals/" + c.original);
        ASSERT_FALSE(original.empty());
        std::string joined;
        const bool ended = WaitUntil([&] {
            const std::map<std::string, std::string> files = FilesByName(folder);
            const auto found = files.find(c.original);
            joined = found != files.end() ? found->second : std::string();
            return joined.size() == original.size() && RowsNaming(view, c.sectionText) == 0;
        });
        EXPECT_TRUE(ended) << "joined " << joined.size() << " of " << original.size() << " bytes, "
                           << RowsNaming(view, c.sectionText) << " section rows left";
        EXPECT_TRUE(joined == original);
    }
}

}  // namespace
