// The VantleNzb window offscreen: what it shows for an .nzb file, which set
// kind it offers, what it sends and stores when a button is pressed, and the
// boxes of its failures. The request itself is recorded by a stand-in sender
// here; the program's own tests run it against no listener.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/Registry.h"
#include "core/tests/TempFolderFixture.h"
#include "decoding/NzbClass.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/nzbtool/CVantleNzbDlg.h"

namespace {

// One <file> of a generated .nzb: its subject and the bytes of its segments
// (-1: a segment without "bytes").
struct NzbFileSpec
{
    std::string subject;
    std::vector<int64_t> segments = {1000};
    std::vector<std::string> groups = {"alt.binaries.test"};
};

std::string NzbText(const std::vector<NzbFileSpec>& files)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
                       "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    int id = 0;
    for (const NzbFileSpec& file : files) {
        text += "<file poster=\"someone@example.com\" date=\"1100000000\" subject=\"" + file.subject + "\">\n";
        text += "<groups>";
        for (const std::string& group : file.groups)
            text += "<group>" + group + "</group>";
        text += "</groups>\n<segments>\n";
        int number = 0;
        for (int64_t bytes : file.segments) {
            text += "<segment";
            if (bytes >= 0)
                text += " bytes=\"" + std::to_string(bytes) + "\"";
            text +=
                " number=\"" + std::to_string(++number) + "\">part" + std::to_string(++id) + "@example.com</segment>\n";
        }
        text += "</segments>\n</file>\n";
    }
    return text + "</nzb>\n";
}

// What the window sent.
struct SentRequest
{
    std::string path;
    int options = -1;
};

QString Text(QWidget* widget)
{
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return line->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return edit->toPlainText();
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    return QString();
}

class VantleNzbDialog : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        EnsureUiApplication();
        BeginBoxScript();
    }
    void TearDown() override
    {
        m_dialog.reset();
        EndBoxScript();
        TempFolderFixture::TearDown();
    }

    std::string WriteText(const std::string& name, const std::string& text)
    {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    std::string WriteNzb(const std::string& name, const std::vector<NzbFileSpec>& files)
    {
        return WriteText(name, NzbText(files));
    }

    // A window opened on path, as the program opens it; requests are recorded.
    CVantleNzbDlg& Open(const std::string& path)
    {
        m_dialog = std::make_unique<CVantleNzbDlg>(path);
        m_dialog->SetRequestSender([this](const std::string& sent, int options, std::string& reply) {
            m_sent.push_back({sent, options});
            reply = m_reply;
            return m_replyCode;
        });
        m_dialog->OnInitDialog();
        return *m_dialog;
    }

    QWidget* Control(int id) { return m_dialog->Control(id); }
    std::string ControlText(int id) { return Text(Control(id)).toStdString(); }
    bool Enabled(int id) { return Control(id)->isEnabled(); }
    bool Checked(int id) { return qobject_cast<QCheckBox*>(Control(id))->isChecked(); }
    void Click(int id) { qobject_cast<QAbstractButton*>(Control(id))->click(); }
    void SetPathText(const std::string& text) { qobject_cast<QLineEdit*>(Control(kNzbIdPath))->setText(text.c_str()); }

    static uint32_t StoredFlags()
    {
        uint32_t value = 0xFFFFFFFF;
        return GetRegDword(kNzbFlagsValue, &value) ? value : 0xFFFFFFFF;
    }

    // "caption | text" of each box shown since the last call.
    static std::vector<std::string> Boxes()
    {
        std::vector<std::string> out;
        for (const ShownBox& box : TakeShownBoxes())
            out.push_back((box.caption + " | " + box.text).toStdString());
        return out;
    }

    std::unique_ptr<CVantleNzbDlg> m_dialog;
    std::vector<SentRequest> m_sent;
    std::string m_reply = "Vantle has begun downloading 1 files with 1 parts and a total size of 1000 bytes.";
    int m_replyCode = kNzbExitQueued;
};

const std::vector<NzbFileSpec> kRarSet = {
    {"beach.part01.rar (1/2)", {400000, 400000}}, {"beach.part02.rar (1/1)"}, {"beach.par2 (1/1)"}};

}  // namespace

// What the window shows and offers for the .nzb it opens.
TEST_F(VantleNzbDialog, OpeningShowsTheSummaryAndOffersTheSetKind)
{
    struct Case
    {
        const char* name;
        std::vector<NzbFileSpec> files;
        const char* kind;  // "rar", "ts" or "none"
        const char* totalSize;
    };
    const Case cases[] = {
        {"RAR set", kRarSet, "rar", "802.0 KB"},
        // The first file whose name decides is the stream section: a later
        // RAR member does not change it.
        {"stream before RAR", {{"movie.ts (1/3)", {300, 300, 300}}, {"movie.part01.rar (1/1)"}}, "ts", "1.9 KB"},
        {"stream alone", {{"clip.TS (1/1)", {1000000}}}, "ts", "1.0 MB"},
        {"neither kind", {{"holiday.avi (1/1)", {999}}}, "none", "999.000000 bytes"},
        {"old RAR volume", {{"set.r00 (1/1)", {1000000000}}}, "rar", "1.0 GB"},
        // A segment without "bytes" counts 50,000.
        {"unsized segments", {{"notes.txt (1/2)", {-1, -1}}}, "none", "100.0 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(WriteNzb("a.nzb", c.files));
        EXPECT_TRUE(Boxes().empty());
        const std::string kind = c.kind;
        EXPECT_EQ(m_dialog->IsRarSet(), kind == "rar");
        EXPECT_EQ(m_dialog->IsTsSet(), kind == "ts");
        EXPECT_TRUE(Enabled(kNzbIdQueue));
        EXPECT_TRUE(Enabled(kNzbIdTag));
        EXPECT_EQ(Enabled(kNzbIdSetBox), kind != "none");
        EXPECT_EQ(Enabled(kNzbIdProcess), kind != "none");
        EXPECT_EQ(Enabled(kNzbIdDeleteParts), kind != "none");  // the default options check 1009
        if (kind == "ts") {
            EXPECT_EQ(ControlText(kNzbIdSetBox), "Transport Stream File Set Processing");
            EXPECT_EQ(ControlText(kNzbIdProcess), "Combine transport stream sections");
        } else {
            EXPECT_EQ(ControlText(kNzbIdSetBox), "RAR file processing");
            EXPECT_EQ(ControlText(kNzbIdProcess), "Decompress RAR files");
        }
        EXPECT_EQ(ControlText(kNzbIdFileCount),
                  "Number of files that will be downloaded: " + std::to_string(c.files.size()));
        size_t parts = 0;
        for (const NzbFileSpec& file : c.files)
            parts += file.segments.size();
        EXPECT_EQ(ControlText(kNzbIdPartCount), "Total number of message parts: " + std::to_string(parts));
        EXPECT_EQ(ControlText(kNzbIdTotalSize), std::string("Total size of files to be downloaded: ") + c.totalSize);
        EXPECT_EQ(ControlText(kNzbIdGroupList), "  alt.binaries.test");
    }
}

TEST_F(VantleNzbDialog, FileListNumbersTheFilesWithoutTheirPartCounters)
{
    Open(WriteNzb("a.nzb", kRarSet));
    EXPECT_EQ(ControlText(kNzbIdFileList), "  1:  beach.part01.rar\n"
                                           "  2:  beach.part02.rar\n"
                                           "  3:  beach.par2");
}

// 8-bit texts from the file: UTF-8 where valid, else Windows-1252, line by line.
TEST_F(VantleNzbDialog, SubjectsAndGroupsShowInTheirOwnEncoding)
{
    Open(WriteNzb("a.nzb", {{"caf\xE9.avi (1/1)", {1000}, {"alt.binaries.caf\xE9"}},
                            {"na\xC3\xAFve.avi (1/1)", {1000}, {"alt.binaries.test"}}}));
    EXPECT_EQ(ControlText(kNzbIdFileList), "  1:  caf\xC3\xA9.avi\n  2:  na\xC3\xAFve.avi");
    EXPECT_EQ(ControlText(kNzbIdGroupList), "  alt.binaries.caf\xC3\xA9\n  alt.binaries.test");
}

TEST_F(VantleNzbDialog, LoadingARarSetAfterAStreamSetBringsTheRarCaptionsBack)
{
    Open(WriteNzb("ts.nzb", {{"movie.ts (1/1)"}}));
    ASSERT_EQ(ControlText(kNzbIdSetBox), "Transport Stream File Set Processing");
    SetPathText(WriteNzb("rar.nzb", kRarSet));
    Click(kNzbIdSetFileName);
    EXPECT_TRUE(m_dialog->IsRarSet());
    EXPECT_FALSE(m_dialog->IsTsSet());
    EXPECT_EQ(ControlText(kNzbIdSetBox), "RAR file processing");
    EXPECT_EQ(ControlText(kNzbIdProcess), "Decompress RAR files");
}

// A file that cannot be shown: the box, an empty summary, no set offered and
// only "Tag for later download" left, so that Vantle can still judge it.
TEST_F(VantleNzbDialog, FilesThatCannotBeShownGiveTheirBoxAndAnEmptySummary)
{
    const std::string tooLong = Path("") + std::string(400 - Path("").size() - 4, 'n') + ".nzb";
    ASSERT_EQ(tooLong.size(), 400u);
    const std::string sparse = Path("huge.nzb");
    {
        int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Larger than the reader takes: refused by its size, never read.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kNzbMaxTextBytes) + 1), 0);
        close(fd);
    }
    std::filesystem::create_directories(Path("dir.nzb"));
    struct Case
    {
        const char* name;
        std::string path;
        std::string box;
    };
    const Case cases[] = {
        {"not an .nzb name", WriteNzb("list.txt", kRarSet), "Bad file type | This is not a .nzb file"},
        {"missing", Path("gone.nzb"), "Cannot open .nzb file | Unable to open " + Path("gone.nzb")},
        {"a folder", Path("dir.nzb"), "Cannot open .nzb file | Unable to open " + Path("dir.nzb")},
        {"no file element", WriteNzb("empty.nzb", std::vector<NzbFileSpec>{}),
         "Error parsing .nzb file | This is not a valid .nzb file"},
        {"file without groups", WriteNzb("nogroups.nzb", {{"a.avi (1/1)", {1000}, {}}}),
         "Error parsing .nzb file | This is not a valid .nzb file"},
        {"not XML", WriteText("text.nzb", "just some text\n"),
         "Error parsing .nzb file | This is not a valid .nzb file"},
        {"larger than the reader takes", sparse, "Error parsing .nzb file | This is not a valid .nzb file"},
        {"400-byte path", tooLong, "Cannot open .nzb file | The path of this .nzb file is too long."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.path);
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
        EXPECT_FALSE(Enabled(kNzbIdQueue));
        EXPECT_TRUE(Enabled(kNzbIdTag));
        EXPECT_FALSE(Enabled(kNzbIdSetBox));
        EXPECT_FALSE(Enabled(kNzbIdProcess));
        EXPECT_FALSE(Enabled(kNzbIdDeleteParts));
        for (int id : {kNzbIdFileCount, kNzbIdPartCount, kNzbIdTotalSize, kNzbIdFileList, kNzbIdGroupList})
            EXPECT_TRUE(ControlText(id).empty()) << id;
        EXPECT_EQ(m_dialog->ExitCode(), kNzbExitNotNzb);
    }
}

TEST_F(VantleNzbDialog, WithoutAnArgumentNothingIsShownAndQueueingAsksForAName)
{
    Open("");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(ControlText(kNzbIdPath).empty());
    EXPECT_FALSE(Enabled(kNzbIdQueue));
    EXPECT_TRUE(Enabled(kNzbIdTag));
    EXPECT_TRUE(ControlText(kNzbIdFileList).empty());
    EXPECT_EQ(m_dialog->ExitCode(), kNzbExitCancelled);
    // The stored options show even before a file is read.
    EXPECT_TRUE(Checked(kNzbIdProcess));
    EXPECT_TRUE(Checked(kNzbIdDeleteParts));
    Click(kNzbIdTag);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"No file name | You must specify the name of a file"});
    EXPECT_TRUE(m_sent.empty());
    EXPECT_FALSE(m_dialog->IsClosed());
    EXPECT_EQ(StoredFlags(), 0xFFFFFFFFu) << "nothing stored before a file passed the checks";
    EXPECT_EQ(m_dialog->ExitCode(), kNzbExitNotNzb);
}

// What a press of "Queue for download" or "Tag for later download" sends and
// stores, and what the window does with the answer.
TEST_F(VantleNzbDialog, QueueingSendsTheFullPathAndTheOptionsAndStoresThem)
{
    const std::string rar = WriteNzb("rar.nzb", kRarSet);
    const std::string plain = WriteNzb("plain.nzb", {{"holiday.avi (1/1)"}});
    // The working folder is the test's folder, for the relative names.
    struct WorkingFolder
    {
        char saved[4096] = {};
        explicit WorkingFolder(const std::string& folder)
        {
            EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
            EXPECT_EQ(chdir(folder.c_str()), 0);
        }
        ~WorkingFolder() { EXPECT_EQ(chdir(saved), 0); }
    } working(Path(""));
    struct Case
    {
        const char* name;
        std::string open;  // the file opened
        std::string edit;  // the edit's text when the button is pressed
        int button;
        uint32_t storedBefore;
        int reply;             // what the request gives
        std::string sentPath;  // empty: nothing sent
        int sentOptions;
        std::vector<std::string> boxes;
        bool closed;
        int exitCode;
    };
    const std::string queued = "Files were queued for download by Vantle | " + m_reply;
    const std::string refused = "Error queueing files for download by Vantle | This is not a .nzb file";
    const int ok = kNzbExitQueued;
    const Case cases[] = {
        {"RAR set queued", rar, rar, kNzbIdQueue, 3, ok, rar, 3, {queued}, true, ok},
        {"RAR set tagged", rar, rar, kNzbIdTag, 3, ok, rar, 7, {queued}, true, ok},
        {"tag bit cleared when queueing", rar, rar, kNzbIdQueue, 7, ok, rar, 3, {queued}, true, ok},
        // Neither kind: bits 0 and 1 go, so the boxes open unchecked next time.
        {"neither kind queued", plain, plain, kNzbIdQueue, 3, ok, plain, 0, {queued}, true, ok},
        {"neither kind tagged", plain, plain, kNzbIdTag, 3, ok, plain, 4, {queued}, true, ok},
        {"trailing blank dropped", rar, rar + "  ", kNzbIdQueue, 3, ok, rar, 3, {queued}, true, ok},
        {"relative path made absolute", rar, "rar.nzb", kNzbIdQueue, 3, ok, rar, 3, {queued}, true, ok},
        // A failure reply is an error and the window stays for another try.
        {"failure reply", rar, rar, kNzbIdQueue, 3, kNzbExitRefused, rar, 3, {refused}, false, kNzbExitRefused},
        {"missing file",
         rar,
         Path("gone.nzb"),
         kNzbIdTag,
         3,
         ok,
         "",
         -1,
         {"No file | The specified file does not exist"},
         false,
         kNzbExitNotNzb},
        {"path too long once made absolute",
         rar,
         std::string(400 - Path("").size() - 4, 'n') + ".nzb",
         kNzbIdTag,
         3,
         ok,
         "",
         -1,
         {"Cannot open .nzb file | The path of this .nzb file is too long."},
         false,
         kNzbExitNotNzb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(WriteRegDword(kNzbFlagsValue, c.storedBefore), 1);
        m_sent.clear();
        m_replyCode = c.reply;
        m_reply = c.reply == kNzbExitQueued
                      ? "Vantle has begun downloading 1 files with 1 parts and a total size of 1000 bytes."
                      : "This is not a .nzb file";
        Open(c.open);
        ASSERT_TRUE(Boxes().empty());
        SetPathText(c.edit);
        Click(c.button);
        EXPECT_EQ(Boxes(), c.boxes);
        if (c.sentPath.empty()) {
            EXPECT_TRUE(m_sent.empty());
            EXPECT_EQ(StoredFlags(), c.storedBefore);
        } else {
            ASSERT_EQ(m_sent.size(), 1u);
            EXPECT_EQ(m_sent[0].path, c.sentPath);
            EXPECT_EQ(m_sent[0].options, c.sentOptions);
            EXPECT_EQ(StoredFlags(), static_cast<uint32_t>(c.sentOptions));
        }
        EXPECT_EQ(m_dialog->IsClosed(), c.closed);
        EXPECT_EQ(m_dialog->ExitCode(), c.exitCode);
    }
}

// The exit code follows what became of the file last read or handed over:
// a file that cannot be read, a good one read after it, each failed request,
// and the request that queues it.
TEST_F(VantleNzbDialog, TheExitCodeSaysWhatBecameOfTheFileLastShownOrSent)
{
    const std::string bad = WriteText("list.txt", "not an nzb\n");
    const std::string rar = WriteNzb("rar.nzb", kRarSet);
    Open(bad);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Bad file type | This is not a .nzb file"});
    EXPECT_EQ(m_dialog->ExitCode(), kNzbExitNotNzb);
    SetPathText(rar);
    Click(kNzbIdSetFileName);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(m_dialog->ExitCode(), kNzbExitCancelled) << "a good file replaces the bad one";
    const struct
    {
        const char* name;
        int reply;
        int button;
    } steps[] = {
        {"Vantle not running", kNzbExitNotRunning, kNzbIdQueue},
        {"no valid answer", kNzbExitNoAnswer, kNzbIdTag},
        {"refused", kNzbExitRefused, kNzbIdQueue},
        {"queued", kNzbExitQueued, kNzbIdQueue},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        m_replyCode = step.reply;
        m_reply = step.name;
        Click(step.button);
        EXPECT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(m_dialog->ExitCode(), step.reply);
        EXPECT_EQ(m_dialog->IsClosed(), step.reply == kNzbExitQueued);
    }
    EXPECT_EQ(m_sent.size(), 4u);
}

// Cancel keeps the check boxes' state and the tag bit as it last was.
TEST_F(VantleNzbDialog, CancelStoresTheCheckBoxes)
{
    ASSERT_EQ(WriteRegDword(kNzbFlagsValue, 7), 1);
    Open(WriteNzb("rar.nzb", kRarSet));
    ASSERT_TRUE(Checked(kNzbIdProcess));
    Click(kNzbIdProcess);
    EXPECT_FALSE(Checked(kNzbIdProcess));
    EXPECT_FALSE(Enabled(kNzbIdDeleteParts)) << "1010 follows 1009";
    Click(kNzbIdCancel);
    EXPECT_TRUE(m_dialog->IsClosed());
    EXPECT_EQ(m_dialog->ExitCode(), kNzbExitCancelled);
    EXPECT_EQ(StoredFlags(), 6u);
    EXPECT_TRUE(m_sent.empty());

    // The next window opens with them.
    Open(WriteNzb("rar.nzb", kRarSet));
    EXPECT_FALSE(Checked(kNzbIdProcess));
    EXPECT_TRUE(Checked(kNzbIdDeleteParts));
    EXPECT_FALSE(Enabled(kNzbIdDeleteParts));
}

// Without a user the answers for the window name its buttons: a failed request
// asks again, and the default answer is Cancel.
TEST_F(VantleNzbDialog, RunTakesScriptedButtonsUntilTheWindowCloses)
{
    const std::string rar = WriteNzb("rar.nzb", kRarSet);
    m_replyCode = kNzbExitNotRunning;
    m_reply = "Unable to connect to Vantle.  Is Vantle running?";
    Open(rar);
    QueueBoxAnswer(kNzbIdQueue);
    EXPECT_EQ(m_dialog->Run(), kNzbIdCancel);
    EXPECT_TRUE(m_dialog->IsClosed());
    EXPECT_EQ(m_dialog->ExitCode(), kNzbExitNotRunning) << "the failure is kept through the Cancel";
    EXPECT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "CVantleNzbDlg | ",
                           "Error queueing files for download by Vantle | Unable to connect to Vantle.  Is Vantle "
                           "running?",
                           "CVantleNzbDlg | "}));

    m_dialog->OnAbout();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"CAboutDlg | "});
}

TEST(VantleNzbSize, DecimalUnitsWithOneDecimalAndPlainBytesBelowAThousand)
{
    struct Case
    {
        double bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0.000000 bytes"}, {999, "999.000000 bytes"}, {1000, "1.0 KB"}, {999999, "1000.0 KB"}, {1000000, "1.0 MB"},
        {52428800, "52.4 MB"}, {999999999, "1000.0 MB"},  {1e9, "1.0 GB"},  {3.2e12, "3200.0 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatNzbTotalSize(c.bytes), c.text) << c.bytes;
}
