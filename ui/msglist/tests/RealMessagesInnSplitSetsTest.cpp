// Section sets downloaded from the message list over the real news server:
// "x.avi" cut by split into "x.avi.001" ... with the PAR2 files of "par2
// create", and "clip.ts" cut into "clip.NNN.ts", each section posted as a
// yEnc multipart post by uuenview. Offered through the set's dialog with
// "combine" and "delete the parts", the sections are fetched, joined by the
// post-processing into the original file and go from the list.
#include <QListWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/Paths.h"
#include "msglist/ListCommandIds.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "storage/Md.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/CManSort.h"
#include "ui/decoding/FileSetDialogCodes.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/msglist/tests/RealMessagesInnSetsFixture.h"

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
// sections' rows go. The split set starts from its collapsed head (Enter),
// the transport stream from "Combine transport stream files".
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
                view.OnCommand(listcmd::kListInternal, listcmd::kOpenRow, row);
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
        std::string left;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char shown[700];
            view.Rows().Store().GetColumnText(row, 0, shown, sizeof shown);
            const Md* md = view.Core().GetRowMd(row);
            if (std::strstr(shown, c.sectionText) != nullptr && md != nullptr)
                left += std::string("\n  ") + shown + " record " + std::to_string(md->record) + " flags " +
                        std::to_string(md->flags) + " list " + std::to_string(md->listFlags) + " parts " +
                        std::to_string(md->recordParts);
        }
        EXPECT_TRUE(ended) << "joined " << joined.size() << " of " << original.size() << " bytes, "
                           << RowsNaming(view, c.sectionText) << " section rows left:" << left;
        EXPECT_TRUE(joined == original);
    }
}

// Sections fetched as plain messages ("download" alone in the set's dialog)
// and then joined from the list with "Combine split files": the ordering
// dialog offers every section, and the joined file takes a free name beside
// an existing "x.avi", which stays as it was.
TEST_F(RealMessagesInnSplitSets, FetchedSectionsJoinFromTheListUnderAFreeName)
{
    std::string failure;
    ASSERT_TRUE(PostSectionSets(&failure)) << failure;
    igclass* group = Subscribed();
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = ShowGroup(group);
    char folder[kPathSize];
    ASSERT_TRUE(group->MakeFilesFolder(folder, -1));
    std::ofstream(std::string(folder) + "x.avi", std::ios::binary) << "an older x.avi";

    const int head = RowOf("x.avi.0");
    ASSERT_GE(head, 0);
    SelectOnly({head});
    {
        ScopedBoxScript script;
        QueueBoxAnswer(kSetDownload);
        view.OnCommand(listcmd::kListInternal, listcmd::kOpenRow, head);
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption.toStdString(), "CSplitFileStart");
    }
    const int sections = RowsNaming(view, "x.avi.0");
    ASSERT_GT(sections, 1);
    // Every section stored (the set's rows are expanded to count them).
    const bool stored = WaitUntil([&] {
        int done = 0;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char shown[700];
            view.Rows().Store().GetColumnText(row, 0, shown, sizeof shown);
            const Md* md = view.Core().GetRowMd(row);
            if (std::strstr(shown, "x.avi.0") != nullptr && md != nullptr && (md->flags & kStatusHeaderOnly) == 0)
                ++done;
        }
        return done == sections;
    });
    ASSERT_TRUE(stored);

    int offered = 0;
    ScopedBoxScript script;
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* sort = qobject_cast<CManSort*>(dialog);
        if (sort == nullptr)
            return 2;
        offered = sort->List()->count();
        sort->accept();
        return 1;
    });
    SelectOnly({RowOf("x.avi.0")});
    view.OnCommand(3881, 0, 0);
    EXPECT_EQ(offered, sections);
    const std::string original = inn_list::ReadWhole(m_work + "/originals/x.avi");
    ASSERT_FALSE(original.empty());
    std::map<std::string, std::string> files;
    const bool joined = WaitUntil([&] {
        files = FilesByName(folder);
        const auto found = files.find("x-1.avi");
        return found != files.end() && found->second.size() == original.size();
    });
    ASSERT_TRUE(joined);
    EXPECT_TRUE(files["x-1.avi"] == original);
    EXPECT_EQ(files["x.avi"], "an older x.avi");
}

}  // namespace
