// Window and system services: placements kept on the work area, the stored
// placement text, the active-download list, result texts, address text, the
// switches, text fitting, .bmp files (good and damaged), the window services
// that carry a worker's box to the window thread and the open-file dialogs.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/SocketErrors.h"
#include "core/WindowServices.h"
#include "core/tests/RegistryFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"

// Each stored rectangle is fitted to a 1920 by 1040 work area. The expected edges move on their
// own, so a width need not survive: 5000..5600 becomes 1870..2880, the left edge 50 short of the
// right border and the right edge half an area width past it. On the other side -3000..-2500
// becomes -960..50, which again leaves 50 on screen. The vertical case is the same, 990 being 1040
// - 50, but the top never goes above 0.
TEST(WindowServicesPlacement, StoredWindowsAreKeptOnTheWorkArea)
{
    const PlacementRect area{0, 0, 1920, 1040};
    struct Case
    {
        PlacementRect stored;
        PlacementRect expected;
    };
    const Case cases[] = {
        {{5000, 100, 5600, 500}, {1870, 100, 2880, 500}},  // far right: its left edge comes back
        {{100, 100, 110, 110}, {100, 100, 200, 180}},      // 10 by 10 grows to 100 by 80
        {{-3000, -50, -2500, 300}, {-960, 0, 50, 300}},    // far left and above the top
        {{0, 2000, 800, 2600}, {0, 990, 800, 1560}},       // below the bottom
        {{0, 0, 5000, 3000}, {0, 0, 1920, 1040}},          // larger than the work area
        {{200, 150, 1000, 750}, {200, 150, 1000, 750}},    // on screen: unchanged
    };
    for (const Case& c : cases) {
        PlacementRect r = FitPlacementToWorkArea(c.stored, area);
        EXPECT_EQ(r.left, c.expected.left) << c.stored.left;
        EXPECT_EQ(r.top, c.expected.top) << c.stored.left;
        EXPECT_EQ(r.right, c.expected.right) << c.stored.left;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.stored.left;
    }
    // The default size leaves a margin and takes 95 percent of the rest in whole numbers: 1900 *
    // 95 / 100 is 1805 and 1010 * 95 / 100 is 959. The left edge centres it, (1920 - 1805) / 2
    // being 57.
    PlacementRect d = DefaultPlacement(area);
    EXPECT_EQ(d.right - d.left, (1920 - 20) * 95 / 100);
    EXPECT_EQ(d.bottom - d.top, (1040 - 30) * 95 / 100);
    EXPECT_EQ(d.left, (1920 - (d.right - d.left)) / 2);
}

// The seven values all differ, so two fields swapped while writing would show in the text. Reading
// is checked through the second and the last number.
TEST(WindowServicesPlacement, TextHoldsSevenNumbers)
{
    WindowPlacement p{0, 1, 2, 10, 810, 20, 620};
    char text[80];
    FormatWindowPlacement(p, text, sizeof(text));
    EXPECT_STREQ(text, "0 1 2 10 810 20 620");
    WindowPlacement back;
    ASSERT_TRUE(ParseWindowPlacement(text, &back));
    EXPECT_EQ(back.maximized, 1);
    EXPECT_EQ(back.bottom, 620);
    // Three numbers instead of seven are too few. The same variable is passed again on purpose, so
    // that the check after the refusals can find the 620 of the good text.
    EXPECT_FALSE(ParseWindowPlacement("1 2 3", &back)) << "a short value is refused";
    EXPECT_FALSE(ParseWindowPlacement("", &back));
    EXPECT_EQ(back.bottom, 620) << "a refused text leaves the placement alone";
}

// Adds nothing to RegistryFixture; the derived name only gives the tests a suite of their own in
// the test listing.
class WindowServicesRegistry : public RegistryFixture
{};

TEST_F(WindowServicesRegistry, WindowPlacementRoundTripThroughTheRegistry)
{
    // Qt needs its application object before the first QWidget is made.
    EnsureUiApplication();
    QWidget window;
    // The first load has nothing to read and returns false, yet it must still leave the window
    // with a usable size.
    EXPECT_FALSE(LoadWindowPlacement("ShowQueue", &window)) << "nothing stored yet: default placement";
    EXPECT_GT(window.width(), 0);

    window.setGeometry(40, 60, 300, 200);
    ASSERT_TRUE(SaveWindowPlacement("ShowQueue", &window, false));
    WindowPlacement stored;
    // Looks at the stored numbers themselves, so that a fault shared by saving and loading could
    // not cancel itself out.
    ASSERT_TRUE(ReadWindowPlacement("ShowQueue", &stored));
    EXPECT_EQ(stored.left, 40);
    EXPECT_EQ(stored.right - stored.left, 300);

    // A second, untouched widget is loaded, since the first one would have the right size even if
    // loading did nothing.
    QWidget again;
    EXPECT_TRUE(LoadWindowPlacement("ShowQueue", &again));
    EXPECT_EQ(again.geometry().size(), QSize(300, 200));
}

// CheckActiveDownload both asks and enters: the first call with a name returns false and lists it,
// the next returns true. An empty name is reported as not active.
TEST(WindowServicesActiveDownloads, NameIsListedUntilFinished)
{
    // The list outlives a single test, so it is emptied before the first check and again at the
    // end.
    FreeAllCmd();
    EXPECT_FALSE(CheckActiveDownload(""));
    EXPECT_FALSE(CheckActiveDownload("a.rar"));
    EXPECT_TRUE(CheckActiveDownload("a.rar"));
    // This call also enters "A.rar" beside "a.rar". It is still listed when "a.rar" is finished,
    // which is what the check after the next FreeAllCmd relies on.
    EXPECT_FALSE(CheckActiveDownload("A.rar")) << "compared exactly";
    FinishedActiveDownload("a.rar");
    EXPECT_FALSE(CheckActiveDownload("a.rar"));
    FreeAllCmd();
    // False here shows that FreeAllCmd dropped a name nobody had finished. The call lists the name
    // again, hence one more FreeAllCmd.
    EXPECT_FALSE(CheckActiveDownload("A.rar"));
    FreeAllCmd();
}

// Result texts are core's (ResultCodeTextTest); the host helpers are here.
TEST(WindowServicesTexts, FormatIPv4)
{
    char ip[16];
    // The lowest byte is the first number: 0x0100007F holds 7F, 00, 00, 01 from the low end, which
    // reads 127.0.0.1.
    EXPECT_STREQ(FormatIPv4(0x0100007F, ip), "127.0.0.1");
    EXPECT_STREQ(FormatIPv4(0xFFFFFFFF, ip), "255.255.255.255");
}

TEST(WindowServicesSwitches, BackgroundAndVerbose)
{
    // The setter returns the value it replaces. So this line also expects that background work was
    // allowed before, and the second call gets the false set here and puts the permission back.
    EXPECT_TRUE(SetBackgroundAllowed(false));
    EXPECT_FALSE(IsBackgroundAllowed());
    EXPECT_FALSE(SetBackgroundAllowed(true));
    SetVerboseLog(true);
    SetVerboseLogMute(true);
    // The argument says whether the mute counts: with logging on and muted, false still reports
    // true while true reports false.
    EXPECT_TRUE(IsVerboseLog(false));
    EXPECT_FALSE(IsVerboseLog(true));
    // Both switches are turned off again, because they would stay set for the tests that follow.
    SetVerboseLog(false);
    SetVerboseLogMute(false);
    EXPECT_FALSE(IsVerboseLog(false));

    ResetIdleTime();
    AdvanceIdleTime();
    AdvanceIdleTime();
    // Each AdvanceIdleTime adds 1 after the reset. Small whole numbers are exact in a double, so
    // plain equality is enough.
    EXPECT_EQ(GetIdleTime(), 2.0);
    ResetIdleTime();
    EXPECT_EQ(GetIdleTime(), 0.0);
}

TEST(WindowServicesTexts, FitTextToWidth)
{
    EnsureUiApplication();
    QFontMetrics metrics(QFont(QStringLiteral("Sans"), 10));
    char out[100];
    // The 14 characters passed in end in three blanks. They are dropped although the width has
    // room, and the return value is the length written, 11.
    EXPECT_EQ(FitTextToWidth(metrics, 1000, "Short title   ", 14, out, sizeof(out)), 11);
    EXPECT_STREQ(out, "Short title");

    const char* longTitle = "A rather long title of a posted file set, part one of many.";
    // The room is measured from the first 13 characters in the same font, so the title has to be
    // cut whatever font the machine supplies for "Sans".
    const int width = metrics.horizontalAdvance(QStringLiteral("A rather long"));
    int n = FitTextToWidth(metrics, width, longTitle, static_cast<int>(std::strlen(longTitle)), out, sizeof(out));
    // This must stop the test rather than only report: the lines below read out[n - 3] and out[n -
    // 4], which lie before the buffer when n is too small.
    ASSERT_GT(n, 3);
    EXPECT_STREQ(out + n - 3, "...");
    EXPECT_NE(out[n - 4], ' ') << "blanks before the dots are removed";
    // The result has to stay 3 pixels below the width asked for, dots included.
    EXPECT_LE(metrics.horizontalAdvance(QString::fromLatin1(out)), width - 3);

    // The output size bounds the text even when the width would allow more.
    n = FitTextToWidth(metrics, 100000, longTitle, static_cast<int>(std::strlen(longTitle)), out, 12);
    // Of the 12 bytes one is for the terminating zero, so 11 characters at most, and the dots
    // count among them.
    EXPECT_LE(n, 11);
    EXPECT_STREQ(out + n - 3, "...");
}

class WindowServicesBmp : public RegistryFixture
{
protected:
    // Makes the sample with Qt's own BMP writer and returns its path. The save is checked with
    // EXPECT because ASSERT can't be used in a function that returns a value.
    std::string WriteGoodBmp()
    {
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(Qt::red);
        const std::string path = Path("good.bmp");
        EXPECT_TRUE(image.save(QString::fromStdString(path), "BMP"));
        return path;
    }
    // Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
    // string, which the callers' size check notices.
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string WriteBytes(const char* name, const std::string& bytes)
    {
        const std::string path = Path(name);
        // The stream is a temporary and closes at the end of this statement, so the bytes are in
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(WindowServicesBmp, GoodFileGivesImageAndHeader)
{
    EnsureUiApplication();
    BmpInfoHeader header;
    // The temporary path string lives until the end of the whole statement, so its c_str() is
    // valid during the call.
    QImage image = LoadBmpFile(WriteGoodBmp().c_str(), &header, false);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(7, 5));
    EXPECT_EQ(header.width, 7);
    EXPECT_EQ(header.height, 5);
    // 40 bytes is the size of the plain BMP info header; the later forms are longer.
    EXPECT_GE(header.size, 40u);
}

// Each case spoils one thing in a good file. In a BMP file the pixel offset is at byte 10, the
// info header starts at byte 14 with its own size, and the width follows at byte 18.
TEST_F(WindowServicesBmp, DamagedFilesGiveNoImage)
{
    EnsureUiApplication();
    const std::string good = ReadAll(WriteGoodBmp());
    // The cases write up to byte 21 and cut at byte 60, so a shorter sample would make them run
    // past the end or damage nothing.
    ASSERT_GT(good.size(), 60u);
    // Takes the bytes by value, so the good sample stays whole for the next case, and writes the
    // low byte first as BMP does: 20 becomes 14 00 00 00 in hex.
    auto withLe32 = [](std::string bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    };
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // With a 40 byte info header the headers end at byte 54. So a cut at 30 falls inside them, a
    // cut at 60 leaves 6 bytes of pixels, and a pixel offset of 20 points back into the header.
    const Case cases[] = {
        {"empty.bmp", ""},
        {"short.bmp", good.substr(0, 30)},
        {"offset-beyond-end.bmp", withLe32(good, 10, 0xFFFFFFF0u)},
        {"offset-inside-header.bmp", withLe32(good, 10, 20)},
        {"header-size-zero.bmp", withLe32(good, 14, 0)},
        {"not-bm.bmp", "XY" + good.substr(2)},
        {"truncated-pixels.bmp", good.substr(0, 60)},
        {"huge-width.bmp", withLe32(good, 18, 0x7FFFFFFF)},
    };
    for (const Case& c : cases) {
        BmpInfoHeader header;
        // A width no sample has, so that any write to the header of a refused file shows up.
        header.width = -12345;
        QImage image = LoadBmpFile(WriteBytes(c.name, c.bytes).c_str(), &header, false);
        EXPECT_TRUE(image.isNull()) << c.name;
        EXPECT_EQ(header.width, -12345) << c.name << ": the header is given only for a good file";
    }
    // Neither a missing file nor a null name may crash, and the header pointer may be null too.
    EXPECT_TRUE(LoadBmpFile(Path("missing.bmp").c_str(), nullptr, false).isNull());
    EXPECT_TRUE(LoadBmpFile(nullptr, nullptr, false).isNull());
}

// Asks a question from a worker thread while this thread plays the window thread and answers it
// from the script.
TEST(WindowServicesQt, WorkerBoxRunsOnTheWindowThread)
{
    EnsureUiApplication();
    ScopedBoxScript script;
    // Queued before the worker starts, so the answer is there however soon the box appears.
    QueueBoxAnswer(MessageBoxResult::Yes);
    InstallQtWindowServices(nullptr);
    // -1 means not answered yet, which keeps a No (0) apart from a worker that is still waiting.
    std::atomic<int> answer{-1};
    std::thread worker([&answer] { answer = AskQuestion("Stop <b>downloads</b>?", "Vantle") ? 1 : 0; });
    // This thread has to run events while it waits, as the worker's box is shown here. Joining
    // straight away would leave each thread waiting for the other.
    EXPECT_TRUE(RunEventsUntil([&answer] { return answer.load() >= 0; }, 5000));
    worker.join();
    EXPECT_EQ(answer.load(), 1);
    QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    // The text arrives with its tags as typed, neither removed nor escaped.
    EXPECT_EQ(shown[0].text, "Stop <b>downloads</b>?");
    EXPECT_EQ(shown[0].caption, "Vantle");

    // PumpWaitingMessages on the window thread runs queued work.
    SetWindowThread();
    bool ran = false;
    // A queued call is only posted, even from the same thread, so ran stays false until events are
    // pumped.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    PumpWaitingMessages();
    EXPECT_TRUE(ran);
    // Undoes InstallQtWindowServices, so that later tests don't run with the services of this one.
    RemoveQtWindowServices();
}

// The open-file dialogs: what their filter list shows and matches, answered
// as a step file answers them, and refused when nobody is there to choose.
class WindowServicesFileDialogs : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        EnsureUiApplication();
    }
    void TearDown() override
    {
        // Done here and not at the end of a test, because a failed ASSERT leaves the test early
        // and the flag would stay set.
        SetStepFileRunning(false);
        RegistryFixture::TearDown();
    }

    // What the dialog shows and matches: its filter list's texts and the
    // patterns of the chosen entry.
    struct Seen
    {
        QStringList shown;
        QStringList matched;
    };
    // Queues the answer of a step file's dialog block: records what the
    // dialog shows, then types path (none: Cancel) and presses Open.
    static void AnswerFileDialog(Seen* seen, const QString& path)
    {
        // The answer runs later, when a dialog opens, and writes through seen; the caller's Seen
        // must live until then. The path is copied.
        QueueBoxAnswer([seen, path](QDialog* dialog, const ShownBox& box) {
            EXPECT_EQ(box.caption, "QFileDialog");
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (files == nullptr)
                return static_cast<int>(QDialog::Rejected);
            // These object names belong to the widgets of Qt's own file dialog. A native dialog
            // would have none of them, and the lists would stay empty.
            if (auto* combo = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                for (int i = 0; i < combo->count(); ++i)
                    seen->shown.append(combo->itemText(i));
            if (auto* model = files->findChild<QFileSystemModel*>())
                seen->matched = model->nameFilters();
            if (path.isEmpty())
                return static_cast<int>(QDialog::Rejected);
            files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
            // The label may carry a shortcut mark, as in "&Open". text() returns a copy, so
            // removing the mark leaves the button alone.
            for (QPushButton* button : files->findChildren<QPushButton*>())
                if (button->text().remove(QLatin1Char('&')) == "Open")
                    button->click();
            // The click decides the result: when the dialog doesn't accept the typed name, this is
            // still Rejected.
            return files->result();
        });
    }
};

// Opens and cancels one dialog for each filter and compares the list texts and the patterns in
// force. A "*.*" is turned into "*", since Qt's pattern would otherwise miss names without a dot.
TEST_F(WindowServicesFileDialogs, FilterShowsEachDescriptionOnceAndStarDotStarMatchesEveryFile)
{
    const struct
    {
        const char* filter;
        QStringList shown;
        QStringList matched;  // the first entry's patterns
    } cases[] = {
        // A description that shows its pattern keeps it once.
        {"All files (*.*)|*.*", {"All files (*.*)"}, {"*"}},
        {"All files|*.*", {"All files (*)"}, {"*"}},
        {"All files|*", {"All files (*)"}, {"*"}},
        {"", {"All files (*)"}, {"*"}},
        {"nzb|*.nzb", {"nzb (*.nzb)"}, {"*.nzb"}},
        {"Pictures (*.jpg, *.gif)|*.jpg;*.gif|All files (*.*)|*.*",
         {"Pictures (*.jpg, *.gif)", "All files (*.*)"},
         {"*.jpg", "*.gif"}},
        {"Pictures|*.jpg;*.gif", {"Pictures (*.jpg *.gif)"}, {"*.jpg", "*.gif"}},
    };
    // Without this the dialogs are refused and no queued answer is taken.
    SetStepFileRunning(true);
    ScopedBoxScript script;
    for (const auto& c : cases) {
        Seen seen;
        AnswerFileDialog(&seen, QString());
        // A cancelled dialog must leave the caller's buffer as it was, so it starts with a text
        // that can be recognised.
        char out[64] = "unchanged";
        EXPECT_FALSE(ChooseFileName("Pick", c.filter, nullptr, nullptr, nullptr, out, sizeof out)) << c.filter;
        EXPECT_STREQ(out, "unchanged") << c.filter;
        EXPECT_EQ(seen.shown, c.shown) << c.filter;
        EXPECT_EQ(seen.matched, c.matched) << c.filter;
    }
    // One box for each filter, so none was skipped and none opened twice.
    EXPECT_EQ(TakeShownBoxes().size(), static_cast<qsizetype>(std::size(cases)));
}

TEST_F(WindowServicesFileDialogs, AStepFileAnswersTheDialogsAndWithoutOneTheyAreRefused)
{
    const std::string chosen = Path("contacts");  // a name without an extension
    std::ofstream(chosen) << "Name\n";
    const std::string other = Path("more.csv");
    std::ofstream(other) << "Name\n";

    // A box script alone: nobody can choose, nothing waits and no answer is taken.
    {
        // This script has a block of its own, apart from the one used under the step file below.
        ScopedBoxScript script;
        Seen seen;
        AnswerFileDialog(&seen, QString::fromStdString(chosen));
        char out[kPathSize] = "";
        EXPECT_FALSE(ChooseFileName("Pick", "All files (*.*)|*.*", nullptr, nullptr, nullptr, out, sizeof out));
        EXPECT_TRUE(ChooseFileNames("Pick", "All files|*", nullptr).isEmpty());
        // No box and an empty Seen together show that the calls returned without opening a dialog.
        EXPECT_TRUE(TakeShownBoxes().isEmpty());
        EXPECT_TRUE(seen.shown.isEmpty());
    }

    // Under a step file the dialog block answers.
    SetStepFileRunning(true);
    ScopedBoxScript script;
    Seen seen;
    AnswerFileDialog(&seen, QString::fromStdString(chosen));
    char out[kPathSize] = "";
    ASSERT_TRUE(ChooseFileName("Pick", "All files (*.*)|*.*", nullptr, nullptr, nullptr, out, sizeof out));
    EXPECT_EQ(std::string(out), chosen);
    // Several names are typed the way Qt's dialog takes them, each in quotes with a blank between,
    // and come back in that order.
    AnswerFileDialog(&seen, QString::fromStdString("\"" + chosen + "\" \"" + other + "\""));
    EXPECT_EQ(ChooseFileNames("Pick", "All files|*", nullptr),
              QStringList({QString::fromStdString(chosen), QString::fromStdString(other)}));
    // No queued answer: the dialog takes its default, Cancel.
    EXPECT_FALSE(ChooseFileName("Pick", "", nullptr, nullptr, nullptr, out, sizeof out));
    // The single choice, the double choice and the cancelled one; the refused calls above aren't
    // among them.
    EXPECT_EQ(TakeShownBoxes().size(), 3);
}
