// The four group selection lists offscreen over real groups and message
// bases: a click on a row reaches the message review window, the stored-files
// window, the HTML index through the recording opener and the gallery's
// placeholder; a click beside the rows does nothing; the lists' texts,
// columns and stored widths; the once-a-second refresh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/cfgclass.h"
#include "interest/DeleteQueue.h"
#include "interest/tests/GroupStorageFixture.h"
#include "shell/EditedGroup.h"
#include "ui/base/MessageBox.h"
#include "ui/base/RecordingOpener.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/core/CReptList.h"
#include "ui/interest/CIgFlist.h"
#include "ui/interest/IGHtml.h"
#include "ui/interest/IGMsg.h"
#include "ui/interest/IGPic.h"
#include "ui/reader/CFlistRvw.h"
#include "ui/reader/CMsgRevw.h"

namespace {

using ig_test::StorageFixture;

// Adds a Qt application, scripted boxes and a thumbnail setting of 1 to the group storage, and
// offers helpers that click on a list and read it as a user would.
class GroupSelectionListTest : public StorageFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        StorageFixture::SetUp();
        if (HasFatalFailure())
            return;
        // A flag left set by an earlier test would tell the code under test that the program is
        // ending.
        g_Stopping.store(false);
        g_Terminating.store(false);
        SetWindowThread();
        ClearDeleteQueue();
        // Kept so that TearDown can put the setting back; the picture list shows no groups while
        // it is 0.
        m_thumbnails = cfg.generateThumbnails;
        cfg.generateThumbnails = 1;
        // Boxes of engine code reach the test script too.
        InstallQtWindowServices(nullptr);
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        RemoveQtWindowServices();
        cfg.generateThumbnails = m_thumbnails;
        ClearDeleteQueue();
        StorageFixture::TearDown();
    }

    // Shows the dialog (not modally) and lets it lay out its list.
    static void Show(GroupSelectionList& dialog)
    {
        dialog.show();
        // A row's rectangle is meaningful only after the list has been laid out, so events run
        // until the viewport has a height.
        RunEventsUntil([&] { return dialog.isVisible() && dialog.List()->viewport()->height() > 0; });
    }
    static void ClickAt(QWidget* widget, QPoint at)
    {
        // A click is a press and a release at the same point. The press reports the left button as
        // held, the release reports none held any more.
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }
    // A click with the mouse on a row of the dialog's list.
    static void ClickRow(GroupSelectionList& dialog, int row)
    {
        CReptList* list = dialog.List();
        // visualRect is given in the viewport's coordinates, so the events have to go to the
        // viewport and not to the list around it.
        ClickAt(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
    }
    // The rows' texts as the list shows them, "name|counts".
    static std::vector<std::string> Shown(const GroupSelectionList& dialog)
    {
        std::vector<std::string> rows;
        const QAbstractItemModel* model = dialog.List()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            std::string text = model->index(row, 0).data().toString().toStdString();
            // The file and HTML lists have a single column, so their rows come back as the name
            // alone.
            if (model->columnCount() > 1)
                text += "|" + model->index(row, 1).data().toString().toStdString();
            rows.push_back(text);
        }
        return rows;
    }
    static std::vector<std::string> Boxes()
    {
        // Takes the boxes out of the record, so a later call sees just the newer ones, each as
        // "caption: text".
        std::vector<std::string> out;
        for (const ShownBox& box : TakeShownBoxes())
            out.push_back((box.caption + QStringLiteral(": ") + box.text).toStdString());
        return out;
    }
    template <typename Window>
    static int Windows(const QWidget& parent, const igclass* group)
    {
        // Counts the open windows for one group among the parent's children, which tells a window
        // brought forward from a second one opened.
        int n = 0;
        for (Window* window : parent.findChildren<Window*>())
            n += window->Group() == group ? 1 : 0;
        return n;
    }

private:
    int m_thumbnails = 0;
};

// Goes through the four dialogs in blocks of their own, so that the end of a block closes the
// dialog and shows what goes with it. Cats is row 0 and Dogs row 1 throughout.
TEST_F(GroupSelectionListTest, ClicksReachTheirWindowsAndTheOpener)
{
    igclass* cats = NewGroup("Cats");
    igclass* dogs = NewGroup("Dogs");
    char folder[kPathSize];
    ASSERT_TRUE(dogs->MakeFilesFolder(folder, -1));
    // The temporary stream closes at the end of the statement, so the page is on disk before a
    // list looks for it. Cats gets no such file, which the HTML part relies on.
    std::ofstream(std::string(folder) + "page.html") << "<title>A page</title>";
    RecordingOpener opener;

    {
        IGMsg dialog;
        Show(dialog);
        EXPECT_EQ(GetEditedGroup(), nullptr);
        // A click sets the edited group, opens the window as a child of the dialog and clears the
        // selection, so that a second click on the same row counts again.
        ClickRow(dialog, 1);
        EXPECT_NE(CMsgRevw::FindOpen(dogs), nullptr);
        EXPECT_EQ(CMsgRevw::FindOpen(dogs)->parentWidget(), &dialog) << "the window lives over the dialog";
        EXPECT_EQ(GetEditedGroup(), dogs);
        EXPECT_FALSE(dialog.List()->selectionModel()->hasSelection()) << "the same group can be clicked again";
        ClickRow(dialog, 1);
        EXPECT_EQ(Windows<CMsgRevw>(dialog, dogs), 1) << "the open window comes forward";
        ClickRow(dialog, 0);
        EXPECT_EQ(Windows<CMsgRevw>(dialog, cats), 1);
        EXPECT_EQ(GetEditedGroup(), cats);
        // Beside every row.
        ClickAt(dialog.List()->viewport(), QPoint(5, dialog.List()->viewport()->height() - 2));
        EXPECT_EQ(dialog.findChildren<CMsgRevw*>().size(), 2);
    }
    EXPECT_EQ(CMsgRevw::FindOpen(dogs), nullptr) << "the dialog's windows go with it";
    EXPECT_EQ(GetEditedGroup(), nullptr);

    {
        CIgFlist dialog;
        Show(dialog);
        // Unlike the message window, the stored-files window is not reused: two clicks on one row
        // give two windows.
        ClickRow(dialog, 0);
        ClickRow(dialog, 0);
        EXPECT_EQ(Windows<CFlistRvw>(dialog, cats), 2) << "each click opens one more window";
        EXPECT_EQ(GetEditedGroup(), cats);
    }
    EXPECT_EQ(GetEditedGroup(), nullptr);

    {
        // Declared before the dialog so that it is destroyed after it; a parent that went first
        // would try to delete a child living on the stack.
        QWidget frame;
        IGHtml dialog(&frame);
        Show(dialog);
        ClickRow(dialog, 1);
        // What is opened is the index in the group's folder, not the page that was put there.
        EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{std::string(folder) + "index.html"});
        ClickRow(dialog, 0);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"No documents were found: There are no HTML attachments"});
        EXPECT_EQ(opener.OpenedFiles().size(), 1u);
    }

    {
        IGPic dialog;
        Show(dialog);
        ClickRow(dialog, 0);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"Vantle: CGallery::ShowGroup is not built yet."});
    }
}

TEST_F(GroupSelectionListTest, EachDialogShowsItsColumnsAndWidths)
{
    igclass* cats = NewGroup("Cats");
    cats->messageCount = 10;
    cats->newCount = 2;
    igclass* text = NewGroup("Text only");
    // This value makes the group a text-only one, which the picture gallery leaves out of its
    // rows.
    text->attachmentChoice = 1;
    text->enabled = 0;
    // Stored before the dialogs are built. The gallery takes its 300 and 40, while the message
    // list meets unreadable text and falls back to 280 and 100.
    WriteRegString("picrcw", "300 40");
    WriteRegString("msgrcw", "damaged");

    // The expected look of one dialog. An own pointer to the base class lets a single loop check
    // four different classes.
    struct Case
    {
        std::unique_ptr<GroupSelectionList> dialog;
        const char* caption;
        std::vector<std::string> headers;
        std::vector<std::string> rows;
        std::vector<int> widths;
    };
    Case cases[4];
    cases[0] = {std::make_unique<IGMsg>(),
                "Message selection list",
                {"Interest Group", "Unread messages"},
                {"Cats|2/10", "Text only|0/0"},
                {280, 100}};
    cases[1] = {std::make_unique<IGPic>(),
                "Picture gallery selection list",
                {"Interest Group", "Unread messages"},
                {"Cats|2/10"},
                {300, 40}};
    cases[2] = {std::make_unique<CIgFlist>(), "File List Selection", {"Interest Group"}, {"Cats", "Text only"}, {245}};
    cases[3] = {std::make_unique<IGHtml>(), "HTML Document List", {"Interest Group"}, {"Cats", "Text only"}, {245}};
    // Column widths are compared only with a font of at most 17 pixels in height, so a machine
    // with a larger font skips that check.
    const bool large = QFontMetrics(QApplication::font()).height() > 17;
    for (Case& c : cases) {
        SCOPED_TRACE(c.caption);
        GroupSelectionList& dialog = *c.dialog;
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.caption);
        EXPECT_EQ(dialog.List()->objectName(), QStringLiteral("1009"));
        std::vector<std::string> headers;
        for (int column = 0; column < dialog.List()->model()->columnCount(); ++column)
            headers.push_back(dialog.List()->model()->headerData(column, Qt::Horizontal).toString().toStdString());
        EXPECT_EQ(headers, c.headers);
        EXPECT_EQ(Shown(dialog), c.rows);
        // The state image tells enabled groups (1) from disabled ones (0); "Text only" was
        // disabled above.
        EXPECT_EQ(dialog.List()->model()->index(0, 0).data(CReptList::kStateImageRole).toInt(), 1) << "enabled";
        if (c.rows.size() > 1) {
            EXPECT_EQ(dialog.List()->model()->index(1, 0).data(CReptList::kStateImageRole).toInt(), 0);
        }
        for (size_t column = 0; column < c.widths.size() && !large; ++column) {
            EXPECT_EQ(dialog.List()->columnWidth(static_cast<int>(column)), c.widths[column]);
        }
    }
    // The close box keeps both widths as "%d %d ".
    Show(*cases[0].dialog);
    cases[0].dialog->List()->setColumnWidth(0, 150);
    cases[0].dialog->List()->setColumnWidth(1, 77);
    cases[0].dialog->close();
    char stored[64] = {};
    ASSERT_TRUE(GetRegString("msgrcw", stored, sizeof stored));
    EXPECT_STREQ(stored, "150 77 ");
    // A new dialog must read back what the closed one stored.
    IGMsg again;
    EXPECT_EQ(again.List()->columnWidth(0), 150);
    EXPECT_EQ(again.List()->columnWidth(1), 77);
}

// Drives the refresh by hand through Tick and counts the cells written, so that an update in place
// can be told from a complete refill.
TEST_F(GroupSelectionListTest, TheListFollowsGroupsAndCountsEverySecond)
{
    igclass* cats = NewGroup("Cats");
    cats->messageCount = 10;
    cats->newCount = 2;
    IGMsg dialog;
    EXPECT_EQ(Shown(dialog), std::vector<std::string>{"Cats|2/10"});

    dialog.Tick();
    EXPECT_EQ(dialog.CellsWritten(), 0) << "an unchanged tick writes nothing";
    cats->newCount = 3;
    dialog.Tick();
    // A tick that finds just a changed count writes the bare unread number; the form with the
    // total returns with the next refill, as the rows after adding Dogs show.
    EXPECT_EQ(Shown(dialog), std::vector<std::string>{"Cats|3"});
    EXPECT_EQ(dialog.CellsWritten(), 1);

    igclass* dogs = NewGroup("Dogs");
    dogs->messageCount = 5;
    dogs->newCount = 5;
    dialog.Tick();
    EXPECT_EQ(Shown(dialog), (std::vector<std::string>{"Cats|3/10", "Dogs|5/5"})) << "a new group fills the list again";

    igRemove(dogs);
    // The list must drop the row at the first tick after the removal, as its group is gone.
    dialog.Tick();
    EXPECT_EQ(Shown(dialog), std::vector<std::string>{"Cats|3/10"}) << "a removed group leaves the list";

    // The timer runs the same step by itself.
    NewGroup("Birds");
    // Tick is not called here, so the second row can come only from the dialog's own timer. The
    // limit leaves ample room for a refresh each second.
    ASSERT_TRUE(RunEventsUntil([&] { return Shown(dialog).size() == 2; }, 10000));
}

// Two conditions decide what the gallery lists: the global thumbnail setting, and for each group
// whether it is text only.
TEST_F(GroupSelectionListTest, PicturesNeedThumbnails)
{
    NewGroup("Cats");
    igclass* text = NewGroup("Text only");
    text->attachmentChoice = 1;
    cfg.generateThumbnails = 0;
    IGPic without;
    EXPECT_TRUE(Shown(without).empty());
    cfg.generateThumbnails = 1;
    // Built after the setting was turned on again; the text-only group is missing even now.
    IGPic with;
    EXPECT_EQ(Shown(with), std::vector<std::string>{"Cats|0/0"});
    NewGroup("Birds");
    // The new group forces a refill, which must apply the same filter as the first fill.
    with.Tick();
    EXPECT_EQ(Shown(with), (std::vector<std::string>{"Cats|0/0", "Birds|0/0"})) << "also after a refill";
}

TEST_F(GroupSelectionListTest, NamesArePlainTextAndTheDayMarkIsAPicture)
{
    // A group name may look like markup. It has to appear character for character instead of being
    // read as rich text.
    NewGroup("<b>bold</b> & <a href='x'>link</a>");
    IGMsg dialog;
    EXPECT_EQ(Shown(dialog), std::vector<std::string>{"<b>bold</b> & <a href='x'>link</a>|0/0"});
    const QImage dog(QString::fromLatin1(VANTLE_SOURCE_DIR "/resources/HtmlDog.gif"));
    // An image that could not be loaded has the size 0 by 0, so this comparison also catches a
    // missing or damaged file.
    EXPECT_EQ(dog.size(), QSize(16, 16)) << "HtmlDog.gif is a readable picture";
}

}  // namespace
