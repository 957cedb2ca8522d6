// The list's archive, mark, attachment and move commands through the view's
// command entry, over real groups, bases and files, with scripted dialogs.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

#include "core/Dates.h"
#include "core/Paths.h"
#include "core/Registry.h"
#include "core/WindowServices.h"
#include "core/tests/OutsideTools.h"
#include "msglist/ListArchive.h"
#include "ui/msglist/ListFileCommands.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/reader/CFoldSel.h"
#include "ui/reader/SaveDialogs.h"

namespace {

using namespace view_test;

// 14 November 2023 22:13:20 on the program's clock.
double FixedClock() { return UnixToSeconds(1700000000, true); }

// The save-file dialog answers with path and notes what it was offered.
class FileAnswer : public WindowServices
{
public:
    // What the save-file dialog answers. Left empty, ChooseSaveFileName returns false and leaves
    // the output buffer untouched, which stands for a cancelled dialog.
    std::string path;
    std::string offeredFolder;
    std::string offeredName;
    // The folder that SelectDirectory hands back; empty means the dialog was cancelled. It is kept
    // apart from path because saving attachments asks for a folder, not a file.
    std::string folderChoice;
    int asked = 0;
    // Routed through ShowBox with the default result of its buttons, so a box raised by a command
    // is recorded with the scripted dialogs and can be read back with Boxes().
    MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                    MessageBoxButtons buttons) override
    {
        return ShowBox(nullptr, DisplayString(text), DisplayString(caption), icon, buttons, DefaultBoxResult(buttons));
    }
    bool AskQuestion(const char*, const char*) override { return false; }
    bool SelectDirectory(const char*, char* folder, size_t size) override
    {
        if (folderChoice.empty())
            return false;
        // snprintf cuts a path that is too long for the caller's buffer and still terminates it,
        // so the size passed in is a hard limit here.
        std::snprintf(folder, size, "%s", folderChoice.c_str());
        return true;
    }
    bool ChooseSaveFileName(const char*, const char*, const char* name, const char* folder, char* out,
                            size_t size) override
    {
        ++asked;
        // A null name or folder is noted as an empty string, since building a std::string from a
        // null pointer is undefined.
        offeredName = name != nullptr ? name : "";
        offeredFolder = folder != nullptr ? folder : "";
        if (path.empty())
            return false;
        std::snprintf(out, size, "%s", path.c_str());
        return true;
    }
    void ChooseDataFolder(char*, size_t) override {}
    void PumpWaitingMessages() override { QApplication::processEvents(); }
    void OpenHelpTopic(int) override {}
    void ShowError(const char* title, const char* text) override
    {
        ShowBox(nullptr, DisplayString(text), DisplayString(title), MessageBoxIcon::Error, MessageBoxButtons::Ok,
                MessageBoxResult::Ok);
    }
};

// The buffer starts zeroed, so a value that the registry call leaves unwritten reads as an empty
// string.
std::string GetRegText(const char* name)
{
    char text[kPathSize] = {};
    GetRegString(name, text, sizeof text);
    return text;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Where a test
// needs to know that a file is absent it asks FileExists instead.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream is closed when the function returns, so the bytes
// can be read back at once, but the folder has to exist already because nothing here creates it.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Built from FixedClock, which SetUp also installs as the clock source, so the expected time
// equals the one the command writes. The text comes from AppendArchiveHeader itself: the tests
// check where headers stand, not how they are worded.
std::string Header()
{
    std::string header;
    AppendArchiveHeader(FixedClock(), &header);
    return header;
}

// The bytes expected for one message. Pass false for the first record of a newly saved text file,
// which starts straight with the body.
std::string Record(const std::string& body, bool header = true)
{
    std::string out = header ? Header() : std::string();
    AppendArchiveBody(body.c_str(), &out);
    return out;
}

// A meter that presses Cancel once it was stepped cancelAfter times.
int g_meterSteps = 0;
// The position at which the meter reports a cancel. With 1, the first SetPos(1) is enough, so the
// work under way ends after one item.
int g_cancelAfter = 1;
// Collects the texts of all meters until a test clears it, so its size also shows whether a later
// command put up another meter.
std::vector<std::string> g_meterTexts;
// Its state lives in globals because the factory gives the meter away in a unique_ptr and the test
// never holds the object. A test has to reset the step count and the texts before it installs the
// factory.
class CancellingMeter : public ListMeter
{
public:
    void SetText(const char* text) override { g_meterTexts.push_back(text); }
    void SetRange(int) override {}
    void SetPos(int count) override { g_meterSteps = count; }
    bool IsCancelled() override { return g_meterSteps >= g_cancelAfter; }
};
std::unique_ptr<ListMeter> MakeCancellingMeter(QWidget*) { return std::make_unique<CancellingMeter>(); }

// Gives each test its own folder on disk, a fixed clock and scripted file dialogs on top of the
// view fixture. The services are global, so TearDown takes them out again before m_files is
// destroyed.
class ListFiles : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        setenv("TZ", "UTC", 1);
        // The C library is only sure to take up the changed TZ after this call; with UTC, local
        // times come out the same on every machine.
        tzset();
        SetUtcClockSource(&FixedClock);
        InstallWindowServices(&m_files);
        // The process id keeps parallel runs apart and the serial keeps the tests of one run
        // apart. A process id can come round again, so a leftover folder of that name is deleted
        // first.
        m_folder = QDir::tempPath().toStdString() + "/vantle-list-files-" + std::to_string(getpid()) + "-" +
                   std::to_string(++s_serial);
        DeleteDirectoryTree(m_folder.c_str(), true, false);
        ASSERT_TRUE(CreatePath((m_folder + "/").c_str(), false));
    }
    void TearDown() override
    {
        // The factory, the window services and the clock source are put back before the base
        // fixture tears down, so nothing it does reaches this test's objects.
        InstallListMeterFactory(nullptr);
        InstallWindowServices(nullptr);
        SetUtcClockSource(nullptr);
        DeleteDirectoryTree(m_folder.c_str(), true, false);
        ViewFixture::TearDown();
    }

    // A stored message with body (empty: header only) and files (names in
    // the group's files folder; each is written unless listed in missing).
    int32_t StoreMessage(igclass* group, const std::string& subject, const std::string& body, uint32_t flags,
                         const std::vector<std::string>& files = {}, const std::set<std::string>& missing = {})
    {
        // MakeFilesFolder returns the path with its closing separator, which is why the names are
        // appended directly here and in the tests.
        char folder[kPathSize] = {};
        EXPECT_TRUE(group->MakeFilesFolder(folder, -1));
        std::string list;
        for (const std::string& name : files) {
            // Builds the stored list with a bar before each path and one at the end: two files
            // give "|folder/a.jpg|folder/b.txt|". A name in missing is listed all the same, which
            // is how a save that must fail is set up.
            list += "|" + std::string(folder) + name;
            if (missing.count(name) == 0)
                WriteFile(std::string(folder) + name, "file " + name);
        }
        if (!list.empty())
            list += "|";
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        // 0x2000 marks a message that has files. It has to agree with the name list, so it is
        // derived from files and callers leave it out of flags.
        base->NewRecord(flags | (files.empty() ? 0 : 0x2000));
        base->SetString(kMbTagSubject, subject.c_str());
        base->SetString(kMbTagFrom, "Ann <ann@example.com>");
        // Each message is dated one later than the one before (kBaseDate - 999, then - 998), so
        // the dates follow the order of storing and tests can count on the row order.
        base->SetDouble(kMbTagDate, kBaseDate - 1000 + static_cast<double>(++m_stored));
        if (!list.empty())
            base->SetString(kMbTagFileNames, list.c_str());
        uint32_t accession = 0;
        int32_t record = base->AppendRecord(&accession, false);
        // 0x2 means header only, so no body is added for 0x3. An empty body with 0x1 is still a
        // body. The record number is taken again from AddBodyText, because that is the number the
        // caller must go on with.
        if ((flags & 0x2) == 0)
            record = base->AddBodyText(record, body.c_str(), 0, 0, false);
        base->MbUnlock();
        EXPECT_NE(record, 0);
        return record;
    }

    std::string FilesFolder(igclass* group)
    {
        char folder[kPathSize] = {};
        group->MakeFilesFolder(folder, -1);
        return folder;
    }

    // Clears the old selection first, so exactly the given rows are selected whatever an earlier
    // command left behind.
    void SelectRows(std::initializer_list<int> rows)
    {
        m_view->Rows().SelectAll(false);
        for (int row : rows)
            m_view->Rows().SelectItem(row, true);
    }

    int RowOf(int32_t record) { return m_view->Core().FindRow(record); }

    // Returns the boxes as "caption: text" and takes them off the record, so the next call sees
    // only what was shown since.
    std::vector<std::string> Boxes()
    {
        std::vector<std::string> out;
        for (const ShownBox& box : TakeShownBoxes())
            out.push_back((box.caption + ": " + box.text).toStdString());
        return out;
    }

    FileAnswer m_files;
    std::string m_folder;
    int m_stored = 0;
    // Shared by all tests of the process, because a new fixture object is made for each test and a
    // plain member would start again at zero.
    static inline int s_serial = 0;
};

// ---- Archive records ------------------------------------------------------------------

TEST_F(ListFiles, ArchiveCommandsWriteRecordsAndMarkOnlyWhatWasWritten)
{
    ScopedBoxScript script;
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    // 100 characters whose only space is the 71st, so the body holds one line much longer than the
    // usual text width.
    const std::string longLine = std::string(70, 'a') + " " + std::string(29, 'b');
    const int32_t first = StoreMessage(group, "first", longLine + "\r\nsecond line\r\n", 0x1);
    // This message has a body that happens to be empty, unlike the header-only one below. It is
    // therefore archived as a record of its own and gets the mark.
    const int32_t empty = StoreMessage(group, "empty", "", 0x1);
    const int32_t headerOnly = StoreMessage(group, "header only", "", 0x3);
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    const std::string archive = m_folder + "/Archive.txt";
    m_files.path = archive;

    // "Selected messages": header-only rows are skipped; each record has its header.
    SelectRows({RowOf(first), RowOf(empty), RowOf(headerOnly)});
    view.OnCommand(3850, 0, 0);
    // The stored body ends in a line break and the expected one does not: the break at the very
    // end must make no difference to the record.
    const std::string two = Record(longLine + "\r\nsecond line") + Record("");
    EXPECT_EQ(ReadAll(archive), two);
    EXPECT_EQ(m_files.offeredName, "Archive.txt");
    EXPECT_EQ(view.StatusText(), "Finished archiving 2 messages");
    // 0x800 is the archived mark. Only the two messages that were written may carry it.
    EXPECT_NE(StoredFlags(group, first) & 0x800, 0u);
    EXPECT_NE(StoredFlags(group, empty) & 0x800, 0u);
    EXPECT_EQ(StoredFlags(group, headerOnly) & 0x800, 0u);
    EXPECT_TRUE(Boxes().empty());

    // The file exists now: "File exists" appends, overwrites or cancels.
    struct Step
    {
        int answer;
        int command;
        std::string bytes;  // the file afterwards
    };
    // The order matters, as each step starts from the file and marks the last one left: two
    // records grow to four, are replaced by two, stay two, then become none. Command 3851 takes
    // only unarchived messages, and both messages with a body are marked by then.
    const Step steps[] = {
        {kOverwriteAppend, 3852, two + two},       // all with bodies, appended
        {kOverwriteReplace, 3852, two},            // overwritten
        {kOverwriteCancel, 3852, two},             // untouched
        {kOverwriteReplace, 3851, std::string()},  // nothing left unarchived: emptied
    };
    for (const Step& step : steps) {
        // The answer must be queued before the command, because the box opens and is answered
        // while OnCommand runs.
        QueueBoxAnswer(step.answer);
        view.OnCommand(step.command, 0, 0);
        EXPECT_EQ(ReadAll(archive), step.bytes) << step.answer << " " << step.command;
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.front().caption.toStdString(), "COvrWrite");
    }
    EXPECT_EQ(GetRegText("LastArchive"), archive);

    // "Mark all messages unarchived" clears every mark; "archived" leaves
    // header-only messages unmarked.
    view.OnCommand(3854, 0, 0);
    // The marks have to be seen cleared here, otherwise the check after 3853 would pass on marks
    // left over from the archiving above.
    EXPECT_EQ(StoredFlags(group, first) & 0x800, 0u);
    view.OnCommand(3853, 0, 0);
    EXPECT_NE(StoredFlags(group, first) & 0x800, 0u);
    EXPECT_NE(StoredFlags(group, empty) & 0x800, 0u);
    EXPECT_EQ(StoredFlags(group, headerOnly) & 0x800, 0u);
}

// A file system that fills up: a 4 MiB tmpfs mounted for the test when it
// runs as root, else /dev/full.
class FullDisk
{
public:
    // Leaves path empty if neither way is available, and the test checks for that. A failed mount
    // falls through to /dev/full.
    explicit FullDisk(const std::string& folder)
    {
        if (geteuid() == 0) {
            m_mount = folder + "/tmpfs";
            if (CreatePath((m_mount + "/").c_str(), false) &&
                mount("tmpfs", m_mount.c_str(), "tmpfs", 0, "size=4m") == 0) {
                m_mounted = true;
                // One spare page, then the rest filled: deleting the spare leaves one page free.
                WriteFile(m_mount + "/spare", std::string(4096, 's'));
                // Writes 64 KiB blocks until one comes up short. The 4 MiB hold at most 63 whole
                // blocks beside the spare page, so the loop ends on the disk's limit. The spare
                // may only be removed after this, or its page would be filled as well.
                FILE* fill = std::fopen((m_mount + "/fill").c_str(), "wb");
                const std::string block(65536, 'f');
                while (fill != nullptr && std::fwrite(block.data(), 1, block.size(), fill) == block.size()) {
                }
                if (fill != nullptr)
                    std::fclose(fill);
                std::remove((m_mount + "/spare").c_str());
                path = m_mount + "/Archive.txt";
                return;
            }
        }
        if (access("/dev/full", W_OK) == 0)
            path = "/dev/full";
    }
    // The detaching unmount succeeds even while a file on the mount is still open. It runs at the
    // end of the test body, before TearDown deletes the folder that holds the mount point.
    ~FullDisk()
    {
        if (m_mounted)
            umount2(m_mount.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    std::string path;

private:
    std::string m_mount;
    // Set only once the mount has succeeded, so the destructor never unmounts something this
    // object did not mount.
    bool m_mounted = false;
};

TEST_F(ListFiles, ArchiveOnAFullDiskStopsWithTheFailureAndMarksOnlyWrittenRecords)
{
    FullDisk disk(m_folder);
    REQUIRE_CONDITION(!disk.path.empty(), "a tmpfs mount (as root) or /dev/full");
    ScopedBoxScript script;
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    std::vector<int32_t> records;
    for (int i = 0; i < 4; ++i)
        records.push_back(StoreMessage(group, "big " + std::to_string(i), std::string(1500, 'a' + i), 0x1));
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    m_files.path = disk.path;
    QueueBoxAnswer(kOverwriteReplace);  // /dev/full exists
    view.OnCommand(3852, 0, 0);
    // A page holds two records of 1,500 bytes; the third fails.
    const int written = disk.Mounted() ? 2 : 0;
    // Two bodies take 3,000 bytes and fit the free page of 4,096 with their headers; a third would
    // need more than 4,500. On /dev/full every write fails, so the count is 0.
    EXPECT_EQ(view.StatusText(),
              "Archiving failed after " + std::to_string(written) + " messages: No space left on device");
    // The record whose write failed and those after it must stay unmarked, or a later "unarchived"
    // run would pass over messages that are in no archive.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ((StoredFlags(group, records[static_cast<size_t>(i)]) & 0x800) != 0, i < written) << i;

    // "Save message text as..." the same, offering the home folder the first time.
    DeleteRegValue("LastSaveText");
    SelectRows({0, 1, 2, 3});
    QueueBoxAnswer(kOverwriteReplace);
    view.OnCommand(3108, 0, 0);
    EXPECT_EQ(m_files.offeredFolder, QDir::homePath().toStdString() + "/");
    // The file was emptied first, so its page is free again.
    EXPECT_EQ(view.StatusText(),
              "Saving failed after " + std::to_string(written) + " messages: No space left on device");
}

TEST_F(ListFiles, SaveMessageTextWritesTheSelectedMessages)
{
    ScopedBoxScript script;
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    StoreMessage(group, "one", "first body", 0x1);
    StoreMessage(group, "two", "second body", 0x1);
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    const std::string text = m_folder + "/saved";  // ".txt" is added
    m_files.path = text;
    SelectRows({0, 1});
    view.OnCommand(3108, 0, 0);
    // In a new file the first record has no header and the second has one, which separates it from
    // the text before.
    EXPECT_EQ(ReadAll(text + ".txt"), Record("first body", false) + Record("second body"));
    EXPECT_EQ(view.StatusText(), "Finished saving 2 messages");
    // Appended: the first record gets its header too.
    m_files.path = text + ".txt";
    SelectRows({1});
    QueueBoxAnswer(kOverwriteAppend);
    // Command 3202 runs the same saving as 3108 above. Row 1 is "two", so its record now stands in
    // the file twice.
    view.OnCommand(3202, 0, 0);
    EXPECT_EQ(ReadAll(text + ".txt"), Record("first body", false) + Record("second body") + Record("second body"));
    EXPECT_EQ(GetRegText("LastSaveText"), text + ".txt");
}

// ---- Marks ------------------------------------------------------------------------------

TEST_F(ListFiles, MarkCommandsChangeTheReadMarksAndTheNewCount)
{
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    const int32_t a = StoreMessage(group, "a", "body a", 0x1);
    const int32_t b = StoreMessage(group, "b", "body b", 0x1);
    const int32_t h = StoreMessage(group, "h", "", 0x3);
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    struct Step
    {
        int command;
        std::vector<int32_t> selected;
        std::vector<int32_t> unread;  // records with 0x1 afterwards
        int newCount;
    };
    // Each step works on the marks the previous one left. The header-only message h can be unread
    // but never counts as new: {b, h} gives 1 and {a, b, h} gives 2.
    const Step steps[] = {
        {3811, {a}, {b, h}, 1},        // "Mark as old"
        {3813, {a, h}, {a, b, h}, 2},  // "Mark message as new"
        {3812, {}, {}, 0},             // "Mark all messages old"
        {3814, {}, {a, b, h}, 2},      // "Mark all messages new"
    };
    for (const Step& step : steps) {
        m_view->Rows().SelectAll(false);
        for (int32_t record : step.selected)
            m_view->Rows().SelectItem(RowOf(record), true);
        view.OnCommand(step.command, 0, 0);
        for (int32_t record : {a, b, h}) {
            const bool unread = std::find(step.unread.begin(), step.unread.end(), record) != step.unread.end();
            EXPECT_EQ((StoredFlags(group, record) & 0x1) != 0, unread) << step.command << " " << record;
        }
        EXPECT_EQ(group->newCount.load(), step.newCount) << step.command;
    }
}

// ---- Attachments --------------------------------------------------------------------------

TEST_F(ListFiles, SaveAttachmentsReportsEveryFailedFileAndMarksOnlyCompleteMessages)
{
    ScopedBoxScript script;
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    const int32_t whole = StoreMessage(group, "whole", "body", 0x1, {"a.jpg", "b.txt", ".profile"});
    // "gone.bin" is in the message's list but not on disk, so copying it fails while "c.jpg"
    // beside it succeeds.
    const int32_t broken = StoreMessage(group, "broken", "body", 0x1, {"c.jpg", "gone.bin"}, {"gone.bin"});
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    const std::string save = m_folder + "/save";
    m_files.folderChoice = save;  // no save folder yet: asked once and kept
    SelectRows({RowOf(whole), RowOf(broken)});
    view.OnCommand(3109, 0, 0);
    for (const char* name : {"a.jpg", "b.txt", "c.jpg"})
        EXPECT_EQ(ReadAll(save + "/" + name), std::string("file ") + name) << name;
    // A name from the post is made safe inside the folder.
    EXPECT_EQ(ReadAll(save + "/_profile"), "file .profile");
    EXPECT_FALSE(FileExists((save + "/.profile").c_str()));
    EXPECT_FALSE(FileExists((save + "/gone.bin").c_str()));
    // A complete save sets both bits of 0xC000 and clears the unread bit 0x1. The broken message
    // keeps 0x1 and gains neither, although one of its two files was copied.
    EXPECT_EQ(StoredFlags(group, whole) & 0xC001, 0xC000u);
    EXPECT_EQ(StoredFlags(group, broken) & 0xC001, 0x1u);
    const std::vector<std::string> boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    // Only the last box is compared, so boxes shown earlier do not matter. The text counts the
    // failed files and names each of them.
    EXPECT_EQ(boxes.back(),
              "Error saving attachments: 1 of the attached files could not be saved to " + save + "/:\ngone.bin");
    // rfind with position 0 tests for a prefix, so the kept folder may carry a closing slash.
    EXPECT_EQ(std::string(group->saveFolder).rfind(save, 0), 0u);
}

TEST_F(ListFiles, SaveAsCopiesAndMoveAttachmentsMovesTheFiles)
{
    ScopedBoxScript script;
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    const int32_t copied = StoreMessage(group, "copied", "body", 0x1, {"pic.jpg"});
    const int32_t moved = StoreMessage(group, "moved", "body", 0x1, {"song.mp3"});
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    const std::string target = m_folder + "/chosen.jpg";
    // "Select output file" for the one file.
    const auto answerFile = [&](const std::string& path) {
        QueueBoxAnswer([path](QDialog* dialog, const ShownBox&) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (files != nullptr)
                files->selectFile(QString::fromStdString(path));
            return int(QDialog::Accepted);
        });
    };
    SelectRows({RowOf(copied)});
    answerFile(target);
    view.OnCommand(3110, 0, 0);
    EXPECT_EQ(ReadAll(target), "file pic.jpg");
    EXPECT_TRUE(FileExists((FilesFolder(group) + "pic.jpg").c_str()));
    EXPECT_EQ(StoredFlags(group, copied) & 0xC001, 0xC000u);

    const std::string movedTo = m_folder + "/song.mp3";
    SelectRows({RowOf(moved)});
    answerFile(movedTo);
    view.OnCommand(1000, 1017, 0);  // the character "M"
    EXPECT_EQ(ReadAll(movedTo), "file song.mp3");
    EXPECT_FALSE(FileExists((FilesFolder(group) + "song.mp3").c_str()));
    // The mask also covers 0x2000, which must be gone: once its only file has moved away the
    // message has no attachment left. The saved mark 0xC000 is set as it is for a copy.
    EXPECT_EQ(StoredFlags(group, moved) & 0xE001, 0xC000u);
}

// ---- Moving to folders --------------------------------------------------------------------

TEST_F(ListFiles, MoveToFolderStopsWhenTheMeterIsCancelled)
{
    ScopedBoxScript script;
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    igclass* folder = NewGroup(kIgFileFolder);
    folder->InitNamed("Keep");
    for (const char* subject : {"one", "two", "three"})
        StoreMessage(group, subject, std::string("body ") + subject, 0x1);
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    // The moves below pick rows by number, so the order of the rows is settled first.
    ASSERT_EQ(Subjects(), (std::vector<std::string>{"one", "two", "three"}));
    InstallListMeterFactory(&MakeCancellingMeter);
    g_meterTexts.clear();
    g_meterSteps = 0;
    g_cancelAfter = 1;
    SelectRows({0, 1, 2});
    view.OnCommand(20101, 0, folder->number);
    EXPECT_EQ(g_meterTexts, (std::vector<std::string>{"Moving 3 files to Keep"}));
    // The first move steps the meter to 1, which counts as cancelled, so "one" has gone and the
    // other two stay in the group, still selected.
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(folder->OpenMessageBase(kMbPriority)->CountRecords(), 1);
    EXPECT_EQ(view.Rows().GetSelectedCount(), 2);

    // Without a folder the folder selection asks; a single row needs no meter.
    QueueBoxAnswer([folder](QDialog* dialog, const ShownBox&) {
        auto* select = qobject_cast<CFoldSel*>(dialog);
        if (select == nullptr)
            return int(QDialog::Rejected);
        // Picks the folder by its text instead of by position, so the test does not depend on what
        // else the dialog lists.
        for (int i = 0; i < select->List()->count(); ++i)
            if (select->List()->item(i)->text().contains(QStringLiteral("Keep")))
                select->List()->setCurrentRow(i);
        return int(QDialog::Accepted);
    });
    SelectRows({0});
    view.OnCommand(20101, 0, 0);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"three"}));
    EXPECT_EQ(folder->OpenMessageBase(kMbPriority)->CountRecords(), 2);
    // Still the one text of the first move, which shows that moving a single row set no meter
    // text.
    EXPECT_EQ(g_meterTexts.size(), 1u);

    // A folder number that names no folder (it went meanwhile) moves nothing
    // and asks nothing.
    TakeShownBoxes();
    SelectRows({0});
    // The offset makes a number that none of the test's groups has. A bad number must not be
    // treated like 0, which would open the folder selection.
    view.OnCommand(20101, 0, folder->number + 1000);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"three"}));
    EXPECT_EQ(folder->OpenMessageBase(kMbPriority)->CountRecords(), 2);
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

// ---- Deleting every message ---------------------------------------------------------------

TEST_F(ListFiles, DeleteAllMessagesEmptiesTheGroupWithTheWaitBoxForManyFiles)
{
    struct Case
    {
        int withFiles;
        bool waitBox;
    };
    // The two cases lie on either side of the number of files from which the wait box appears.
    // Each pass makes its own view and group, so the counts start from zero.
    for (const Case& c : {Case{50, false}, Case{150, true}}) {
        ScopedBoxScript script;
        CRowListView& view = MakeView();
        igclass* group = NewGroup(kIgInterest);
        for (int i = 0; i < c.withFiles; ++i)
            StoreMessage(group, "file " + std::to_string(i), "body", 0x1, {"f" + std::to_string(i) + ".jpg"});
        StoreMessage(group, "header only", "", 0x3);
        ASSERT_EQ(view.SetIG(group, false, 0), 1);
        ASSERT_EQ(view.Rows().GetItemCount(), c.withFiles + 1);
        view.DeleteAllMessages();
        EXPECT_EQ(view.Rows().GetItemCount(), 0);
        EXPECT_EQ(group->OpenMessageBase(kMbPriority)->CountRecords(), 0);
        EXPECT_EQ(group->newCount.load(), 0);
        // Deleting the messages must also remove their files from the group's folder; the first
        // one stands for the rest.
        EXPECT_FALSE(FileExists((FilesFolder(group) + "f0.jpg").c_str()));
        const std::vector<std::string> boxes = Boxes();
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "Vantle: CDelWait is not built yet."), c.waitBox ? 1 : 0)
            << c.withFiles;
        // The list has to be thawed again in both cases, with and without the wait box, or it
        // would stop following its group.
        EXPECT_FALSE(view.Core().IsListFrozen());
    }
}

}  // namespace
