// Where a group's files go and how they are named: stored names from file
// names and subjects, the files folder with save folders and newsgroup
// sub-folders, hostile names and sub-folders that must stay inside the
// temporary folder, removing emptied folders, the attachment note and the
// free-space check.
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/DiskSpace.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "interest/PictureServices.h"
#include "interest/tests/GroupStorageFixture.h"

namespace ig_test {
namespace {

namespace fs = std::filesystem;

// Checks how a group turns untrusted names into paths: stored file names, job folders, the files
// folder and its sub-folders, then thumbnails and the free-space check. Names depend on counter 7
// of the global g_i4id, so the set-up and most naming cases put it back to a known value first.
// Tests work on real folders below the temporary folder and compare both the returned path and
// what exists on disk. Some also change cfg, the picture services or the free-space probe, which
// outlive a test and are put back at its end.
class GroupFiles : public StorageFixture
{
protected:
    static constexpr int kCounterBefore = 16;  // the next stored name takes 17
    void SetUp() override
    {
        StorageFixture::SetUp();
        g_i4id.Set(7, kCounterBefore);
    }

    // Turns group into one storing straight in <temp>/save.
    std::string UseSaveFolder(igclass* group, bool newsgroupFolders)
    {
        // The path and the storeInSaveFolder switch are both needed; the path alone leaves files
        // in the group's own folder. With newsgroupFolders set, each newsgroup gets a folder below
        // the save folder.
        const std::string save = Temp() + "/save";
        fs::create_directories(save);
        std::snprintf(group->saveFolder, sizeof group->saveFolder, "%s", save.c_str());
        group->storeInSaveFolder = 1;
        group->newsgroupSubfolders = newsgroupFolders ? 1 : 0;
        return save;
    }
};

TEST_F(GroupFiles, StoredNamesFromFileNames)
{
    igclass* group = NewGroup("names");
    // Only the last path part counts, whether the separator is a slash, a backslash or an escaped
    // %2F. "a%2Fb%2F..%2Fevil.jpg" is thus reduced to "evil.jpg", loses its extension and becomes
    // "evil-17". Volume endings such as ".part01.rar" go as a whole, but "archive.tar.gz" loses
    // only ".gz". A leading dot turns into an underscore, and a name with nothing usable is just
    // the number.
    const struct
    {
        const char* name;
        const char* expected;
    } cases[] = {
        {"movie.part01.rar", "movie-17"},
        {"pic.jpg", "pic-17"},
        {"set.vol03+04.par2", "set-17"},
        {"Set.PART2.rar", "Set-17"},
        {"archive.tar.gz", "archive.tar-17"},
        {"noextension", "noextension-17"},
        {"", "17"},
        {"../../etc/passwd", "passwd-17"},
        {"..\\..\\boot.ini", "boot-17"},
        {"a%2Fb%2F..%2Fevil.jpg", "evil-17"},
        {"dir/.hidden.txt", "_hidden-17"},
        {"..rar", "17"},
        {"/", "17"},
    };
    for (const auto& c : cases) {
        // Each call uses up a counter value, so without this reset the second case would end in
        // 18.
        g_i4id.Set(7, kCounterBefore);
        char out[kPathSize];
        group->MakeFileName(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.name;
    }
    // A short buffer keeps the counter and cuts the stem.
    g_i4id.Set(7, kCounterBefore);
    // Eight bytes hold seven characters and the terminator. "-17" needs three of them, which
    // leaves four for the stem: "abcd".
    char shortOut[8];
    group->MakeFileName("abcdefghij.txt", shortOut, sizeof shortOut);
    EXPECT_STREQ(shortOut, "abcd-17");
    // Hidden names: encrypted files outside a save folder, and file folders.
    group->encryptAttachments = 1;
    g_i4id.Set(7, kCounterBefore);
    char hidden[kPathSize];
    group->MakeFileName("pic.jpg", hidden, sizeof hidden);
    EXPECT_STREQ(hidden, "17");
}

TEST_F(GroupFiles, StoredNamesFromSubjects)
{
    igclass* group = NewGroup("subjects");
    // Characters that no file name may hold become spaces, and runs of spaces shrink to one:
    // "a/../../b:c" gives "a .. .. b c". Double quotes become single ones, a leading "Re: " goes,
    // and dashes or other punctuation at the ends are dropped. With useFileName set, a quoted file
    // name replaces the subject. By then 17 has been used, so "photo.jpg" gets 18; a subject
    // without a file name keeps 17.
    const struct
    {
        const char* subject;
        bool useFileName;
        const char* expected;
    } cases[] = {
        {"Holiday pictures", false, "Holiday pictures-17"},
        {"Re: Holiday pictures", false, "Holiday pictures-17"},
        {"***---", false, "17"},
        {"  ?? -- || ", false, "17"},
        {"say \"hi\" now -", false, "say 'hi' now-17"},
        {"a/../../b:c", false, "a .. .. b c-17"},
        {"tab\there\x01too", false, "tab here too-17"},
        {"caf\xc3\xa9  menu", false, "caf menu-17"},
        {"", false, "17"},
        // The subject's file name takes a counter value of its own.
        {"\"photo.jpg\" yEnc (1/1)", true, "photo-18"},
        {"no file named here", true, "no file named here-17"},
    };
    for (const auto& c : cases) {
        g_i4id.Set(7, kCounterBefore);
        char out[kPathSize];
        group->MakeStoredFileName(c.subject, c.useFileName, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.subject;
        // The result has to be a single path part, since a separator left in it would lead into
        // another folder.
        EXPECT_EQ(std::strchr(out, '/'), nullptr);
    }
    // A long subject keeps its end.
    g_i4id.Set(7, kCounterBefore);
    // Eleven characters fit beside the terminator and "-17" takes three. The last eight of the
    // subject remain, "nd stays", the opposite of file names, which keep their start.
    char shortOut[12];
    group->MakeStoredFileName("the beginning goes and the end stays", false, shortOut, sizeof shortOut);
    EXPECT_STREQ(shortOut, "nd stays-17");
}

// A job's folder is named as a stored file is, without the counter's number:
// a number comes only when the name is taken, and a group that hides its
// names numbers the folder from the counter.
TEST_F(GroupFiles, JobFoldersAreNamedAfterTheirSource)
{
    igclass* group = NewGroup("jobs");
    char files[kPathSize];
    // The newsgroup -1 stands for none. The returned path ends in a slash, which is why names are
    // simply appended to it below.
    ASSERT_TRUE(group->MakeFilesFolder(files, -1));
    // A taken name gets the lowest free suffix starting at -1: with "Holiday", "Holiday-1" and
    // "Holiday-2" there, the next is "Holiday-3". If only "Holiday-2" exists, the plain name is
    // free and is used as it is.
    const struct
    {
        const char* what;
        std::vector<std::string> there;  // folders there before
        const char* name;
        bool hidden;
        const char* expected;  // nullptr: no folder
    } cases[] = {
        {"an .nzb, fresh", {}, "/some/where/Holiday.nzb", false, "Holiday"},
        {"an .nzb, taken", {"Holiday"}, "/some/where/Holiday.nzb", false, "Holiday-1"},
        {"an .nzb, taken with -1 and -2", {"Holiday", "Holiday-1", "Holiday-2"}, "Holiday.nzb", false, "Holiday-3"},
        {"an .nzb, only -2 there", {"Holiday-2"}, "Holiday.nzb", false, "Holiday"},
        {"a volume", {}, "movie.part01.rar", false, "movie"},
        {"a recovery volume", {}, "set.vol03+04.par2", false, "set"},
        {"escaped separators", {}, "a%2Fb%2F..%2Fevil.nzb", false, "evil"},
        {"characters no name may hold", {}, "what? <this> \"one\".nzb", false, "what this one"},
        {"a leading dot", {}, "dir/.hidden.nzb", false, "_hidden"},
        {"nothing usable", {}, "..nzb", false, "17"},
        {"no name", {}, "", false, "17"},
        {"hidden names", {}, "Holiday.nzb", true, "17"},
        {"hidden names, the number taken", {"17"}, "Holiday.nzb", true, "17-1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a parent of its own, so folders made by earlier cases do not count as
        // taken names.
        const std::string parent = std::string(files) + "case" + std::to_string(++n);
        fs::create_directories(parent);
        for (const std::string& folder : c.there)
            fs::create_directories(parent + "/" + folder);
        group->encryptAttachments = c.hidden ? 1 : 0;
        // A hidden name whose number is taken gets a suffix, not a second counter value: with "17"
        // there the folder is "17-1" and the counter stays at 17.
        g_i4id.Set(7, kCounterBefore);
        // The filler would show up in the comparison if the call succeeded without writing the
        // name.
        char out[kPathSize] = "junk";
        // The call creates the folder as well as choosing its name; the buffer receives the name
        // alone, without the parent.
        ASSERT_TRUE(group->MakeJobFolder(parent.c_str(), c.name, out, sizeof out));
        EXPECT_STREQ(out, c.expected);
        EXPECT_TRUE(fs::is_directory(parent + "/" + out));
        // Only a folder without a name of its own takes a counter value.
        EXPECT_EQ(g_i4id.lastvalue(7),
                  std::isdigit(static_cast<unsigned char>(c.expected[0])) != 0 ? kCounterBefore + 1 : kCounterBefore);
    }
    // The last case left the switch set or cleared as it needed; the calls below are meant to use
    // visible names.
    group->encryptAttachments = 0;
    // No folder outside an existing parent, nor in a buffer too small for a name.
    char out[kPathSize];
    EXPECT_FALSE(group->MakeJobFolder((std::string(files) + "missing").c_str(), "Holiday.nzb", out, sizeof out));
    EXPECT_FALSE(fs::exists(std::string(files) + "missing"));
    // One byte has room only for the terminator, so no name can be returned.
    char tiny[1];
    EXPECT_FALSE(group->MakeJobFolder(files, "Holiday.nzb", tiny, sizeof tiny));
}

TEST_F(GroupFiles, FilesFolderWithSaveFolderAndNewsgroupFolders)
{
    igclass* group = NewGroup("folders");
    const std::string own = GroupFolder(group) + "/Files/";
    char out[kPathSize];
    ASSERT_TRUE(group->GetFilesFolder(out, 1));
    EXPECT_EQ(out, own);
    // A save folder alone (tag 33 off) changes nothing.
    std::snprintf(group->saveFolder, sizeof group->saveFolder, "%s/save", Temp().c_str());
    ASSERT_TRUE(group->GetFilesFolder(out, 1));
    EXPECT_EQ(out, own);

    const std::string save = UseSaveFolder(group, true);
    // A known newsgroup gives its own name as the folder, an unknown one such as 99 gives "Misc",
    // and -1, no newsgroup, gives the save folder itself.
    const struct
    {
        int newsgroup;
        std::string expected;
    } cases[] = {
        {1, save + "/alt.binaries.pictures/"},
        {2, save + "/alt.binaries.test/"},
        {99, save + "/Misc/"},
        {-1, save + "/"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(group->GetFilesFolder(out, c.newsgroup));
        EXPECT_EQ(out, c.expected) << c.newsgroup;
    }
    // A newsgroup name with separators becomes one folder directly inside.
    ASSERT_TRUE(group->MakeFilesFolder(out, 3));
    // The path ends in a slash, so the first parent_path only strips that slash and yields the
    // folder itself. The next one yields the folder that contains it, which must be the save
    // folder: separators in the newsgroup's name have not made a second level.
    const fs::path made = fs::path(out).parent_path();
    EXPECT_EQ(made.parent_path().string(), save);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_NE(made.filename().string(), "..");

    // With the switch off, newsgroup 1 no longer gets a folder and its files go directly into the
    // save folder.
    group->newsgroupSubfolders = 0;
    ASSERT_TRUE(group->GetFilesFolder(out, 1));
    EXPECT_EQ(out, save + "/");
}

TEST_F(GroupFiles, HostileSubFoldersStayInsideTheFilesFolder)
{
    igclass* group = NewGroup("hostile");
    const std::string files = GroupFolder(group) + "/Files/";
    // Escapes are decoded before the check, so "%2e%2e" is refused just as ".." is. A leading
    // slash does not make the path absolute: "/etc" ends up as "etc/" below the files folder.
    // Where made is true and expected is nullptr, the exact folder is left open and only its
    // staying inside is checked.
    const struct
    {
        const char* sub;
        bool made;
        const char* expected;  // below the files folder
    } cases[] = {
        {"", true, ""},
        {"a", true, "a/"},
        {"a/b", true, "a/b/"},
        {"a\\b", true, "a/b/"},
        {"../../outside", false, nullptr},
        {"a/../../..", false, nullptr},
        {"%2e%2e", false, nullptr},
        {"/etc", true, "etc/"},
        {"x%2F..%2F..%2Fy", true, nullptr},
    };
    for (const auto& c : cases) {
        char out[kPathSize];
        // A refused sub-folder returns false, and the buffer is then not looked at.
        const bool made = group->MakeFilesSubfolder(c.sub, out, -1);
        EXPECT_EQ(made, c.made) << c.sub;
        if (!made)
            continue;
        const std::string path = out;
        // The path has to begin with the files folder. This is an ASSERT because the substr below
        // relies on that prefix being there.
        ASSERT_EQ(path.rfind(files, 0), 0u) << c.sub << " gave " << path;
        if (c.expected != nullptr) {
            EXPECT_EQ(path.substr(files.size()), c.expected) << c.sub;
        }
        EXPECT_EQ(path.find("/../"), std::string::npos) << path;
    }
    // Nothing was made outside the group folder.
    for (const std::string& file : {Temp() + "/outside", Temp() + "/etc", GroupFolder(group) + "/outside"})
        EXPECT_FALSE(Exists(file)) << file;
}

TEST_F(GroupFiles, RecordSubFolderAndListedNamesStayInside)
{
    igclass* group = NewGroup("records");
    const std::string files = GroupFolder(group) + "/Files/";
    const int32_t plain = StoreWithFiles(group, {{"a.bin", "A"}}, "sub");
    char out[kPathSize];
    // The result is 1 when the record's own sub-folder was used and 0 when the call fell back to
    // the files folder; the buffer holds a usable path in both cases.
    EXPECT_EQ(GetSubfold(group, plain, out, true), 1);
    EXPECT_EQ(out, files + "sub/");
    // A record whose sub-folder climbs out gets the files folder.
    Message* message = MessageGet(0);
    message->SetSubject("climb");
    message->SetSubFolder("../../..");
    message->AppendString("x\r\n");
    message->AddAttachedFile((Temp() + "/victim.txt").c_str(), 1);
    message->EndWrite();
    const int32_t climbing = group->AddMessage(message, true);
    MessageRelease(message);
    EXPECT_EQ(GetSubfold(group, climbing, out, true), 0);
    EXPECT_EQ(out, files);
    // A listed full path outside is looked for by its name in the files folder.
    ASSERT_TRUE(group->GetStoredFilePath(climbing, (Temp() + "/victim.txt").c_str(), out, true));
    EXPECT_EQ(out, files + "victim.txt");
    // These have no file name left once the last path part is taken: "a/.." ends in "..", and the
    // empty text has none at all. They are refused, not turned into the files folder itself.
    for (const char* bad : {"..", ".", "", "a/.."})
        EXPECT_FALSE(group->GetStoredFilePath(plain, bad, out, true)) << bad;
}

TEST_F(GroupFiles, RemoveEmptyFoldersStopsAtTheFilesFolder)
{
    igclass* group = NewGroup("empty");
    const std::string files = GroupFolder(group) + "/Files";
    fs::create_directories(files + "/a/b/c");
    fs::create_directories(files + "/keep/d");
    config_test::WriteBytes(files + "/keep/file", {1});
    const std::string outside = Temp() + "/outside/empty";
    fs::create_directories(outside);

    // Removal climbs: once c is gone b is empty, and once b is gone so is a.
    group->RemoveEmptyFolders((files + "/a/b/c").c_str());
    EXPECT_FALSE(Exists(files + "/a"));
    EXPECT_TRUE(fs::is_directory(files));
    // The climb ends at "keep", which still holds a file after d has gone.
    group->RemoveEmptyFolders((files + "/keep/d").c_str());
    EXPECT_FALSE(Exists(files + "/keep/d"));
    EXPECT_TRUE(Exists(files + "/keep/file"));
    // Folders outside, or reached through "..", are left alone.
    group->RemoveEmptyFolders(outside.c_str());
    // The folder outside is empty too, so only its place keeps it from being removed. A path that
    // merely begins with the files folder but climbs out through ".." must not pass for one
    // inside.
    group->RemoveEmptyFolders((files + "/../../../outside/empty").c_str());
    fs::create_directories(files + "/x");
    group->RemoveEmptyFolders(files.c_str());
    EXPECT_TRUE(fs::is_directory(outside));
    EXPECT_TRUE(fs::is_directory(files));
}

TEST_F(GroupFiles, AttachmentNoteGivesLengthAndDate)
{
    const std::string path = Temp() + "/big.bin";
    config_test::WriteBytes(path, {});
    // truncate stretches the empty file to 1,234,567 bytes without any data being written, enough
    // digits to show both separators in the note.
    ASSERT_EQ(truncate(path.c_str(), 1234567), 0);
    std::string text;
    double date = 0;
    int64_t length = 0;
    ASSERT_TRUE(MakeFileMessageText(path.c_str(), "big.bin", &text, &date, &length));
    EXPECT_EQ(text, "\r\n<< Attached file: big.bin (1,234,567 bytes) >>\r\n");
    EXPECT_EQ(length, 1234567);
    EXPECT_GT(date, 0);
    // The text still holds the note from the call above, so its being empty afterwards shows that
    // a failed call clears it.
    EXPECT_FALSE(MakeFileMessageText((Temp() + "/missing").c_str(), "missing", &text, &date, &length));
    EXPECT_TRUE(text.empty());
}

// The probe is a plain function without state of its own, so the test hands it the answer through
// this variable.
double g_free = 0;
bool FixedFree(const char*, double* freeBytes)
{
    *freeBytes = g_free;
    return true;
}

TEST_F(GroupFiles, FreeSpaceCountsTheBytesToCome)
{
    igclass* group = NewGroup("space");
    SetFreeSpaceProbe(FixedFree);
    FreeDstList();
    g_free = 1e15;
    EXPECT_TRUE(group->CheckFreeSpace(0));
    // The probe now answers 1000 bytes while 5000 are to come, so the check must fail. FreeDstList
    // is called after the answer changes, so that nothing noted under the old one is used.
    g_free = 1000;
    FreeDstList();
    EXPECT_FALSE(group->CheckFreeSpace(5000));
    // The probe and the low-space mark are global. Left as they are, they would make later tests
    // see a full disk.
    SetFreeSpaceProbe(nullptr);
    FreeDstList();
    g_LowDiskSpace = false;
}

// A thumbnail maker that writes a small file, or fails for every picture.
class FakePictures : public PictureServices
{
public:
    explicit FakePictures(bool works) : m_works(works) {}
    bool MakesThumbnails() const override { return true; }
    int JpegToThumbnail(const char*, IgBase*, const char* thumbnail, int width, int height) override
    {
        return Make(thumbnail, width, height);
    }
    int GifToThumbnail(const char*, IgBase*, const char* thumbnail, int width, int height) override
    {
        return Make(thumbnail, width, height);
    }
    std::vector<std::string> made;
    int lastWidth = 0;
    int lastHeight = 0;

private:
    // The size is noted before the choice between success and failure, so lastWidth and lastHeight
    // are known even for a maker that fails. Only a thumbnail really written is added to made, by
    // its file name without the folder.
    int Make(const char* thumbnail, int width, int height)
    {
        lastWidth = width;
        lastHeight = height;
        if (!m_works)
            return 0;
        config_test::WriteBytes(thumbnail, {'B', 'M'});
        made.push_back(fs::path(thumbnail).filename().string());
        return 1;
    }
    bool m_works;
};

TEST_F(GroupFiles, ThumbnailsOnlyWithAMaker)
{
    igclass* group = NewGroup("thumbs");
    // The extension decides whether a picture is made, without regard to case: "b.GIF" counts and
    // "c.bin" does not.
    const int32_t record = StoreWithFiles(group, {{"a.jpg", "J"}, {"b.GIF", "G"}, {"c.bin", "B"}});
    Message* message = MessageGet(0);
    for (const std::string& path : Listed(group, record))
        message->AddAttachedFile(path.c_str(), 1);
    // No maker yet: nothing is made, nothing is tried.
    EXPECT_FALSE(MakeThumbnails(group, message, record));
    EXPECT_FALSE(Exists(GroupFolder(group) + "/Gallery/a-jpg.bmp"));
    // Without an installed maker the default services still answer, and a result other than 0
    // reports that nothing was converted.
    EXPECT_NE(GetPictureServices().JpegToRgb("any.jpg", group), 0);

    FakePictures maker(true);
    InstallPictureServices(&maker);
    // Notifications are switched on for this group before the call, so that the event it raises
    // can be fetched below.
    EnablePgNotifications(group);
    const int32_t width = cfg.thumbnailWidth;
    // A width of 20 is too small and is raised to 50. The height of 37 is three quarters of 50
    // with the fraction cut off.
    cfg.thumbnailWidth = 20;
    EXPECT_TRUE(MakeThumbnails(group, message, record));
    // The dot before the old extension becomes a dash and ".bmp" is added. This keeps "a.jpg" and
    // an "a.gif" beside it from sharing one thumbnail.
    EXPECT_EQ(maker.made, (std::vector<std::string>{"a-jpg.bmp", "b-GIF.bmp"}));
    EXPECT_EQ(maker.lastWidth, 50);
    EXPECT_EQ(maker.lastHeight, 37);
    auto event = CheckPgNotification(group);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->code, static_cast<uint32_t>(kPgnThumbnailMade));
    EXPECT_EQ(event->record, record);

    FakePictures failing(false);
    InstallPictureServices(&failing);
    // When every attempt fails, the call as a whole reports false.
    EXPECT_FALSE(MakeThumbnails(group, message, record));
    // The installed pointer refers to a local object, so it has to be withdrawn before the test
    // returns.
    InstallPictureServices(nullptr);
    cfg.thumbnailWidth = width;
    ClearPgNotifications(group);
    MessageRelease(message);
}

}  // namespace
}  // namespace ig_test
