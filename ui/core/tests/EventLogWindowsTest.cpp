// The event-log sheet and its pages, the debug-report dialog, the allocated-
// memory dialog and the event-file dialog.
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/NamedLock.h"
#include "core/Protection.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "core/tests/Privilege.h"
#include "core/tests/TempFolderFixture.h"
#include "download/Dispatcher.h"
#include "transfer/DownloadLog.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/core/CDebugLog.h"
#include "ui/core/CEvlCtrl.h"
#include "ui/core/CEvlDisp.h"
#include "ui/core/CEvlView.h"
#include "ui/core/CMemCheck.h"
#include "ui/core/CStartEventLog.h"
#include "ui/core/EvlProp.h"

namespace {

// Base of the window tests: a temporary data folder, scripted message boxes and logging switched
// on. The logging switch, the configuration and the privileged mode are shared by the whole
// process, so whatever a test changes there has to be put back in TearDown or it leaks into the
// next test.
class EventLogWindows : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        EnsureUiApplication();
        UseDataFolder();
        BeginBoxScript();
        // Both values are read before logging is switched on below; otherwise TearDown would
        // restore the test's own setting.
        m_wasLogging = IsEventLoggingEnabled();
        m_oldCategories = cfg.eventCategories;
        SetEventLoggingEnabled(true);
    }
    void TearDown() override
    {
        EndBoxScript();
        SetEventLoggingEnabled(m_wasLogging);
        cfg.eventCategories = m_oldCategories;
        // A check value or privileged mode left over from a test would decide whether
        // EvlProp::Open is allowed in the next one.
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        cfg.saveNeeded = 0;
        TempFolderFixture::TearDown();
    }

    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool m_wasLogging = false;
    int m_oldCategories = 0;
};

TEST_F(EventLogWindows, SheetIsRefusedOutsideThePrivilegedMode)
{
    struct Case
    {
        bool protection;
        bool privileged;
        bool opens;
    };
    // Protection without the privileged mode is the one refused combination here. The first case
    // shows that the mode is not needed while protection is off.
    const Case cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
    // The bytes have no meaning to this test; a check value that is set stands for protection on,
    // a cleared one for protection off.
    const unsigned char check[3] = {1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "protection " << c.protection << " privileged " << c.privileged);
        if (c.protection)
            cfg.passwordCheckValue.Set(check, 3);
        else
            cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(c.privileged);
        EvlProp::Open(nullptr);
        // Under the box script both outcomes leave one record: the modal sheet with its class name
        // as caption, or the refusal box. Taking the records in each round keeps the count at 1
        // for the next case.
        const auto shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        if (c.opens) {
            EXPECT_TRUE(shown[0].dialog);
            EXPECT_EQ(shown[0].caption, QStringLiteral("EvlProp"));
        } else {
            EXPECT_FALSE(shown[0].dialog);
            EXPECT_EQ(shown[0].text, QStringLiteral("You must be in Privileged Mode to access the event log."));
            EXPECT_EQ(shown[0].caption, QStringLiteral("Privilege restriction"));
            EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
        }
    }
}

// The boxes together cover the bits 0x1E4FC. Leaving the page must clear those bits in the log's
// mask, add the checked ones and keep the rest. For the first case 0xFFFFFFFF without 0x1E4FC is
// 0xFFFE1B03, and the NZB request bit 0x10000 makes it 0xFFFF1B03. In the second, 0x10003 loses
// 0x10000, keeps 3 and gains the email bit 0x8000, which gives 0x8003.
TEST_F(EventLogWindows, ControlPageWritesOnlyTheBitsOfItsBoxes)
{
    struct Case
    {
        const char* name;
        uint32_t before;
        std::vector<uint32_t> checked;
        uint32_t after;
    };
    const Case cases[] = {
        // Errors, notes, output to servers and blocked senders have no box and keep their values.
        {"only NZB requests", 0xFFFFFFFFu, {kEventNzbRequest}, 0xFFFF1B03u},
        {"email without NZB requests", 0x10003u, {kEventEmail}, 0x8003u},
        {"nothing checked on a bare mask", 0x1803u, {}, 0x1803u},
        {"every box", 0x0u, {0x400, 0x4000, 0x8, 0x20, 0x40, 0x10, 0x4, 0x80, 0x2000, 0x8000, 0x10000}, 0x1E4FCu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        evlclass log(25);
        log.SetMask(c.before);
        // Differs from the log's mask in most cases, so the expected result shows that the kept
        // bits come from the log and not from the configuration.
        cfg.eventCategories = 0;
        cfg.saveNeeded = 0;
        CEvlCtrl page(&log);
        // Each box is cleared first, so the outcome does not depend on how the page set them when
        // it was built.
        for (int i = 0; i < CEvlCtrl::kBoxCount; ++i)
            page.BoxOf(CEvlCtrl::kBoxes[i].bit)->setChecked(false);
        for (uint32_t bit : c.checked)
            page.BoxOf(bit)->setChecked(true);
        page.Leave();
        EXPECT_EQ(log.GetMask(), c.after);
        // The configuration holds the mask as a signed int. 0xFFFF1B03 is negative there, and the
        // cast back to uint32_t restores the same bits for the comparison.
        EXPECT_EQ(static_cast<uint32_t>(static_cast<int>(cfg.eventCategories)), c.after);
        EXPECT_EQ(static_cast<int>(cfg.saveNeeded), 1);
        EXPECT_TRUE(page.Changed());
    }
}

TEST_F(EventLogWindows, ControlPageOpensWithTheConfiguredMaskAndAppliesWhenLeft)
{
    evlclass log(25);
    // The log has every bit set while the configuration names two, so the loop below can tell
    // which of them the boxes were filled from.
    log.SetMask(0xFFFFFFFFu);
    cfg.eventCategories = static_cast<int>(kEventSession | kEventNntp);
    EvlProp sheet(&log);
    CEvlCtrl* page = sheet.ControlPage();
    for (int i = 0; i < CEvlCtrl::kBoxCount; ++i) {
        const uint32_t bit = CEvlCtrl::kBoxes[i].bit;
        EXPECT_EQ(page->BoxOf(bit)->isChecked(), bit == kEventSession || bit == kEventNntp) << std::hex << bit;
    }
    EXPECT_FALSE(sheet.ConfigChanged());
    // Showing the page changes nothing; leaving it for the list applies it.
    sheet.Tabs()->setCurrentWidget(page);
    EXPECT_EQ(log.GetMask(), 0xFFFFFFFFu);
    page->BoxOf(kEventSession)->setChecked(false);
    // Going back to the list makes the sheet call Leave() on the control page. The boxes' bits are
    // then replaced by the one box still checked, NNTP, and the other bits of the mask stay set.
    sheet.Tabs()->setCurrentWidget(sheet.DisplayPage());
    EXPECT_EQ(log.GetMask(), (0xFFFFFFFFu & ~(0xE4FCu | 0x10000u)) | kEventNntp);
    EXPECT_TRUE(sheet.ConfigChanged());
    // OK on the control page applies it too.
    sheet.Tabs()->setCurrentWidget(page);
    page->BoxOf(kEventEmail)->setChecked(true);
    // No tab change happens here, so only the sheet's accept() can apply the email box.
    sheet.accept();
    EXPECT_NE(log.GetMask() & kEventEmail, 0u);
}

TEST_F(EventLogWindows, DisplayPageSwitchesLogging)
{
    evlclass log(25);
    // The fixture switched logging on. It has to be off before the page is built, so that the box
    // starts unchecked and the click turns logging on.
    SetEventLoggingEnabled(false);
    CEvlDisp page(&log);
    EXPECT_FALSE(page.EnableBox()->isChecked());
    page.EnableBox()->click();
    EXPECT_TRUE(IsEventLoggingEnabled());
    EXPECT_TRUE(page.Changed());
    EXPECT_EQ(static_cast<int>(cfg.saveNeeded), 1);
}

// A view of ten lines on its own log.
class EventLogView : public EventLogWindows
{
protected:
    void SetUp() override
    {
        EventLogWindows::SetUp();
        m_view = std::make_unique<CEvlView>(&m_log);
        // The height is exactly ten lines, which the scroll limits and the bottom line tested
        // below depend on.
        m_view->resize(400, 10 * m_view->LineHeight());
        m_view->show();
        ASSERT_TRUE(RunEventsUntil([&] { return m_view->isVisible(); }));
    }
    void TearDown() override
    {
        // The view works on m_log and is destroyed first, while the fixture's settings are still
        // in place.
        m_view.reset();
        EventLogWindows::TearDown();
    }
    // The numbers start at 0 in each call, so the last of four events reads "note 3".
    void Add(int count, const char* word)
    {
        for (int i = 0; i < count; ++i)
            LogEvent(&m_log, kEventNote, "%s %d", word, i);
    }
    // Pixels of line (0 = top) in a grab of the view.
    std::vector<QRgb> LinePixels(const QImage& image, int line) const
    {
        std::vector<QRgb> pixels;
        const int h = m_view->LineHeight();
        // Line n covers the pixel rows from n * h up to but not including (n + 1) * h. The height
        // check keeps image.pixel() inside the grab if the last line is cut off.
        for (int y = line * h; y < (line + 1) * h && y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                pixels.push_back(image.pixel(x, y));
        return pixels;
    }
    // The limits lie far apart, so the background and the blended edges of letters count as
    // neither red nor dark.
    static bool Red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80; }
    static bool Dark(QRgb p) { return qRed(p) < 80 && qGreen(p) < 80 && qBlue(p) < 80; }

    evlclass m_log{25};
    std::unique_ptr<CEvlView> m_view;
};

// In a view of ten lines up to six new events are scrolled in, and seven or more repaint the whole
// view. The cases 6 and 7 stand on either side of that limit. The rounds share one log, so each
// tick must count only the events added since the tick before.
TEST_F(EventLogView, FewNewEventsScrollManyRepaint)
{
    struct Case
    {
        int added;
        CEvlView::TickAction action;
        int scrolled;
    };
    const Case cases[] = {
        {0, CEvlView::TickAction::None, 0},      {1, CEvlView::TickAction::Scrolled, 1},
        {3, CEvlView::TickAction::Scrolled, 3},  {6, CEvlView::TickAction::Scrolled, 6},
        {7, CEvlView::TickAction::Repainted, 0}, {10, CEvlView::TickAction::Repainted, 0},
    };
    // Brings the view level with the log, so that the first case really has no new events.
    m_view->OnTimerTick();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        Add(c.added, "event");
        m_view->OnTimerTick();
        EXPECT_EQ(m_view->LastAction(), c.action);
        EXPECT_EQ(m_view->LastScrollLines(), c.scrolled);
    }
}

// Two new events would normally scroll, as in the test above. After a tick that found the ring
// locked, the next one must repaint in full instead.
TEST_F(EventLogView, BusyRingKeepsTheLastCopyAndRepaintsWhenFree)
{
    m_view->OnTimerTick();
    Add(2, "before");
    // Held by this same thread across the tick: a view that waited for the lock would not return
    // to release it.
    ASSERT_TRUE(m_log.Lock());
    // The window thread does not wait for the mark.
    m_view->OnTimerTick();
    EXPECT_EQ(m_view->LastAction(), CEvlView::TickAction::None);
    m_log.Unlock();
    m_view->OnTimerTick();
    EXPECT_EQ(m_view->LastAction(), CEvlView::TickAction::Repainted);
}

TEST_F(EventLogView, ErrorLineIsRedAtTheBottom)
{
    Add(4, "note");
    // The notes are drawn in a tick of their own, so the error is the single new event of the next
    // tick and arrives by scrolling.
    m_view->OnTimerTick();
    LogEvent(&m_log, kEventError, "%s", "the server went away");
    m_view->OnTimerTick();
    ASSERT_EQ(m_view->LastAction(), CEvlView::TickAction::Scrolled);
    const QImage image = m_view->grab().toImage();
    const int lines = m_view->LineCount();
    ASSERT_EQ(lines, 10);
    const auto bottom = LinePixels(image, lines - 1);
    const auto above = LinePixels(image, lines - 2);
    // Letters fill only part of a line, so a minimum of 20 pixels is asked for. The zero counts
    // are the stricter half: the error line has no dark text, and its red does not reach the line
    // above.
    EXPECT_GT(std::count_if(bottom.begin(), bottom.end(), Red), 20);
    EXPECT_EQ(std::count_if(bottom.begin(), bottom.end(), Dark), 0);
    EXPECT_EQ(std::count_if(above.begin(), above.end(), Red), 0);
    EXPECT_GT(std::count_if(above.begin(), above.end(), Dark), 20);
    // The line above is the event before the error.
    char text[kEventRingTextSize];
    // Starts as true, so the check below passes only if GetEvent writes the flag.
    bool error = true;
    // Index 1 is the event before the newest one, which is the error.
    m_log.GetEvent(1, text, sizeof(text), &error);
    EXPECT_FALSE(error);
    EXPECT_NE(std::strstr(text, "note 3"), nullptr);
    // Kept beside the test program, under the build folder.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts");
    std::filesystem::create_directories(folder.toStdString());
    EXPECT_TRUE(image.save(folder + QStringLiteral("/event-log-view.png")));
}

// A data folder no report can be written to: a folder without write
// permission (the test sets root's overrides aside around the writes).
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const std::string& folder) : m_folder(folder)
    {
        // The folder has to exist before its mode can be set. 0500 lets the owner list and enter
        // it but not create files in it; the destructor gives the write permission back, so that
        // the folder can be cleaned up.
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0500);
    }
    ~ReadOnlyFolder() { ::chmod(m_folder.c_str(), 0700); }

private:
    std::string m_folder;
};

// Runs each choice of the dialog through accept() and checks both the box and the file. A null
// content means that no file may appear. An empty content is found in any text, so for those
// reports only a file that is not empty is required.
TEST_F(EventLogWindows, DebugLogWritesEachReportOrSaysItWritesNone)
{
    struct Case
    {
        const char* choice;
        const char* file;
        const char* content;  // a text the file holds; null: no file is written
    };
    const Case cases[] = {
        {"Locks", "Locks.txt", "ReportedLock  -->  DebugLogTest"},
        {"Memory use", "Memory.txt", "Vantle version "},
        {"Clock disable", "Disable.txt", nullptr},
        {"Event time", "Event.txt", nullptr},
        // What these hold depends on the connections and sets other tests left.
        {"NNTP connections", "Nntp.txt", ""},
        {"Sessions", "Sessions.txt", ""},
        {"RAR list", "RARstatus.txt", ""},
        {"Download failures", "DownloadFailures.txt", "There have been no download failures."},
        {"I/O errors", "IoErrors.txt", "DebugLogTest disk line"},
        {"Download aborts", "DownloadAborts.txt", "DebugLogTest abort line"},
    };
    // The lists the reports empty: one known line each, or none.
    LogIoError("%s", "DebugLogTest disk line");
    LogDownloadAbort("%s", "DebugLogTest abort line");
    // Writing the failure report empties the list of failures. Doing it once into a scratch file
    // makes the later report say that there were none, whatever earlier tests left behind.
    WriteFailureReport(Path("scratch.txt").c_str());
    NamedLock lock("ReportedLock");
    // Held until after the loop, because the lock report has to show the lock together with the
    // name of its holder.
    ASSERT_TRUE(lock.Lock("DebugLogTest"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        CDebugLog dialog;
        EXPECT_EQ(dialog.Choices()->currentText(), QStringLiteral("Locks"));
        dialog.Choices()->setCurrentText(QString::fromLatin1(c.choice));
        // setCurrentText on a list without an edit field ignores a text it does not contain.
        // Without this check a misspelt choice would run the "Locks" report instead.
        ASSERT_EQ(dialog.Choices()->currentText(), QString::fromLatin1(c.choice));
        dialog.accept();
        const std::string path = Path(c.file);
        const auto shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, QStringLiteral("Finished"));
        if (c.content == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_EQ(shown[0].text, QString("\"%1\" writes no report file.").arg(c.choice));
        } else {
            EXPECT_EQ(shown[0].text, QString::fromStdString("Report is in " + path));
            EXPECT_FALSE(ReadAll(path).empty());
            EXPECT_NE(ReadAll(path).find(c.content), std::string::npos) << ReadAll(path);
        }
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    lock.Unlock();
}

// Goes through the dialog's own table, so a report added there is tested too. Each one must end in
// an error box with the path and a reason, and must leave no file.
TEST_F(EventLogWindows, DebugLogSaysWhenAReportCannotBeWritten)
{
    const std::string folder = Path("readonly");
    ReadOnlyFolder readOnly(folder);
    // The reports go to the data folder, so it is moved to the folder without write permission.
    UseDataFolder("readonly");
    BIND_FILE_PERMISSIONS();
    for (const CDebugLog::Report& report : CDebugLog::kReports) {
        // A choice without a write function creates no file and so has no write that could fail.
        if (report.write == nullptr)
            continue;
        SCOPED_TRACE(report.choice);
        CDebugLog dialog;
        dialog.Choices()->setCurrentText(QString::fromLatin1(report.choice));
        dialog.accept();
        const auto shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        const std::string path = folder + "/" + report.file;
        EXPECT_TRUE(shown[0].text.startsWith(QString::fromStdString("Unable to write " + path + "\n")))
            << shown[0].text.toStdString();
        // The system's reason follows the path.
        EXPECT_GT(shown[0].text.size(), static_cast<int>(("Unable to write " + path + "\n").size()));
        EXPECT_FALSE(shown[0].text.contains(QStringLiteral("Report is in")));
        EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// Makes one list node in front of next, so nested calls build a list from its tail. calloc clears
// the node, and strncpy leaves the last byte of type alone, so even a name that is cut short stays
// terminated.
AllocationSummary* Summary(const char* type, uint64_t bytes, uint64_t count, AllocationSummary* next)
{
    auto* s = static_cast<AllocationSummary*>(std::calloc(1, sizeof(AllocationSummary)));
    std::strncpy(s->type, type, sizeof(s->type) - 1);
    s->bytes = bytes;
    s->count = count;
    s->next = next;
    return s;
}

TEST_F(EventLogWindows, MemCheckListsTypesByBytesLargestFirst)
{
    // The nodes are out of order on purpose: 40, 300000, 5000000000 and 3000 bytes. The third is
    // above 4294967295, so a 32-bit count would show 705032704 in its place.
    AllocationSummary* list =
        Summary("mrb", 40, 1,
                Summary("fiobuf", 300000, 3, Summary("seg0", 5000000000ull, 2, Summary("event", 3000, 25, nullptr))));
    CMemCheck dialog(list, nullptr);
    dialog.resize(500, 300);
    dialog.show();
    // The column widths checked below depend on the final width of the list, so the test waits
    // until the layout has given it one.
    ASSERT_TRUE(RunEventsUntil([&] { return dialog.List()->width() > 400; }));
    QTreeWidget* rows = dialog.List();
    ASSERT_EQ(rows->topLevelItemCount(), 4);
    const char* expected[4][3] = {
        {"seg0", "5000000000", "2"}, {"fiobuf", "300000", "3"}, {"event", "3000", "25"}, {"mrb", "40", "1"}};
    for (int i = 0; i < 4; ++i)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(rows->topLevelItem(i)->text(column), QString::fromLatin1(expected[i][column]))
                << i << "," << column;
    EXPECT_EQ(rows->topLevelItem(0)->textAlignment(1) & Qt::AlignRight, Qt::AlignRight);
    EXPECT_EQ(rows->headerItem()->text(0), QStringLiteral("Memory type"));
    // The widths are shared 2 : 1 : 1, and the sum must not exceed the viewport, or the list would
    // need to scroll sideways.
    EXPECT_EQ(rows->columnWidth(0), 2 * rows->columnWidth(1));
    EXPECT_EQ(rows->columnWidth(1), rows->columnWidth(2));
    EXPECT_GT(rows->columnWidth(1), 80);
    EXPECT_LE(rows->columnWidth(0) + 2 * rows->columnWidth(1), rows->viewport()->width());
    // Nothing tracked: an empty list.
    CMemCheck empty(nullptr, nullptr);
    EXPECT_EQ(empty.List()->topLevelItemCount(), 0);
}

TEST_F(EventLogWindows, StartEventLogKeepsTheEditedPath)
{
    char path[CStartEventLog::kPathSize] = "/data/Event.log";
    {
        // The dialog is rejected after an edit and a copy to the clipboard; neither may reach the
        // caller's buffer.
        CStartEventLog dialog(path);
        EXPECT_EQ(dialog.PathEdit()->text(), QStringLiteral("/data/Event.log"));
        dialog.PathEdit()->setText(QStringLiteral("/data/Other.log"));
        dialog.CopyToClipboard();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/data/Other.log"));
        const auto shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, QStringLiteral("File specification copied"));
        dialog.reject();
        EXPECT_STREQ(path, "/data/Event.log");
    }
    CStartEventLog dialog(path);
    // The edit field cuts the 600 letters to its limit of 399. Each x is one byte in UTF-8, so the
    // text and its terminating zero fill the 400 bytes of path exactly.
    dialog.PathEdit()->setText(QString(600, QChar('x')));
    dialog.accept();
    EXPECT_EQ(std::strlen(path), 399u);
}

}  // namespace
