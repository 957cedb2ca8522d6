// Saving attached files outside their group: which dialogs are asked, where
// the files go under each existing-file rule, which entries count as saved,
// and that a failed save never replaces a file nor passes as saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Protection.h"
#include "core/Registry.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "interest/igclass.h"
#include "reader/AttachmentSaver.h"
#include "reader/SaveTargets.h"
#include "storage/AfdList.h"

namespace fs = std::filesystem;

namespace {

// Answers the saver's questions as a test tells it, and records them.
class ScriptedPrompts : public SavePrompts
{
public:
    // Notes the entries before onSelect can change them, so offered shows the order and the check
    // marks the saver itself chose. promptEach is set even when the selection is cancelled, but
    // folder is then left as it came in.
    bool SelectFiles(AfdList& list, char* folder, int size, bool& promptEach) override
    {
        selectShown = true;
        selectFolderIn = folder;
        for (AfdEntry* e = list.First(); e != nullptr; e = e->Next())
            offered.push_back(std::string(FileNameFromPath(e->name)) + (e->selected ? "+" : "-"));
        if (onSelect)
            onSelect(list);
        promptEach = promptEachOut;
        if (!acceptSelect)
            return false;
        std::snprintf(folder, static_cast<size_t>(size), "%s", selectFolderOut.c_str());
        return true;
    }
    // Takes the answers from the front, one per prompt. The target is recorded first, so asked
    // counts cancelled prompts too; when no answer is left the prompt cancels, which is what a
    // test gets that sets none.
    bool AskOutputFile(const char* target, char* out, int size) override
    {
        asked.push_back(target);
        if (outputAnswers.empty())
            return false;
        std::string answer = outputAnswers.front();
        outputAnswers.erase(outputAnswers.begin());
        if (answer.empty())
            return false;
        std::snprintf(out, static_cast<size_t>(size), "%s", answer.c_str());
        return true;
    }

    bool selectShown = false;
    bool acceptSelect = true;
    bool promptEachOut = false;
    std::string selectFolderIn, selectFolderOut;
    std::vector<std::string> offered;
    // Plays the user's changes to the check marks; runs after offered is filled.
    std::function<void(AfdList&)> onSelect;
    std::vector<std::string> outputAnswers;  // "" cancels
    std::vector<std::string> asked;
};

// Records errors and questions; questions answer No, save dialogs cancel.
class QuietWindows : public WindowServices
{
public:
    MessageBoxResult ShowMessageBox(const char*, const char*, MessageBoxIcon, MessageBoxButtons) override
    {
        return MessageBoxResult::Ok;
    }
    bool AskQuestion(const char* text, const char*) override
    {
        questions.push_back(text);
        return false;
    }
    // Gives browseAnswer as the chosen folder; an empty one cancels and leaves folder untouched.
    bool SelectDirectory(const char*, char* folder, size_t size) override
    {
        if (browseAnswer.empty())
            return false;
        std::snprintf(folder, size, "%s", browseAnswer.c_str());
        return true;
    }
    // The title is recorded before the answer is looked at, so a cancelled dialog still shows up
    // in saveDialogs.
    bool ChooseSaveFileName(const char* title, const char*, const char*, const char*, char* out, size_t size) override
    {
        saveDialogs.push_back(title);
        if (renameAnswer.empty())
            return false;
        std::snprintf(out, size, "%s", renameAnswer.c_str());
        return true;
    }
    void ChooseDataFolder(char*, size_t) override {}
    void PumpWaitingMessages() override {}
    void OpenHelpTopic(int) override {}
    void ShowError(const char* title, const char* text) override { errors.push_back(std::string(title) + "|" + text); }

    std::string browseAnswer, renameAnswer;
    std::vector<std::string> questions, saveDialogs, errors;
};

// Gives a test the folders "stored", "out" and "data" and a group whose favourite folder is "out".
// Entries made by Stored() or Entry() wait in m_entries until List() moves them to m_list, which
// is what the saver gets. The configuration and the window services are shared by the whole
// program, so TearDown() puts them back.
class AttachmentSaverTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so it has to be
        // asked for here before folders are made.
        if (HasFatalFailure())
            return;
        fs::create_directories(Path("stored"));
        fs::create_directories(Path("out"));
        fs::create_directories(Path("data"));
        UseDataFolder("data");
        InstallWindowServices(&m_windows);
        m_savedAction = cfg.existingFileAction;
        // Numbered names are the starting rule, so an existing target is kept unless a test
        // chooses another setting.
        cfg.existingFileAction = 3;
        std::snprintf(m_group.favoriteFolder, sizeof m_group.favoriteFolder, "%s/", Path("out").c_str());
    }
    void TearDown() override
    {
        cfg.existingFileAction = m_savedAction;
        // m_windows is a member of this fixture and dies with it, so it must not stay installed.
        InstallWindowServices(nullptr);
        TempFolderFixture::TearDown();
    }

    // A stored file holding its own name, as one more entry of m_list.
    AfdEntry* Stored(const std::string& name)
    {
        WriteText(Path("stored/" + name), "stored " + name);
        return Entry(Path("stored/" + name));
    }
    // Makes no file on disk, which lets a test list a source that is missing. The entry is a bare
    // pointer in m_entries until List() hands it over.
    AfdEntry* Entry(const std::string& path)
    {
        auto* entry = new AfdEntry;
        entry->SetName(path.c_str());
        m_entries.push_back(entry);
        return entry;
    }
    // Builds m_list from the entries made, in order.
    AfdList& List()
    {
        // Walks backwards because Push() puts an entry at the front; the list then has the order
        // in which the entries were made.
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
            m_list.Push(*it);
        // Without this a second List() would push the same entries again. Entries already in
        // m_list stay there, so a test that starts a new list calls FreeAll() first.
        m_entries.clear();
        return m_list;
    }
    // Bare names of what lies directly in the folder. A set, since a directory is read in no fixed
    // order; a leftover temporary file would show up here too.
    std::set<std::string> Names(const std::string& folder) const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(Path(folder)))
            names.insert(e.path().filename().string());
        return names;
    }
    // Stored names of the entries flagged as saved, in list order. Reads m_list, so it sees
    // nothing before List() has run.
    std::vector<std::string> Marked()
    {
        std::vector<std::string> names;
        for (AfdEntry* e = m_list.First(); e != nullptr; e = e->Next())
            if (e->marked)
                names.push_back(FileNameFromPath(e->name));
        return names;
    }

    QuietWindows m_windows;
    ScriptedPrompts m_prompts;
    igclass m_group;
    AfdList m_list;
    std::vector<AfdEntry*> m_entries;
    int m_savedAction = 0;
};

TEST_F(AttachmentSaverTest, OneFileAsksForItsNameAndNeverShowsTheSelection)
{
    Stored("movie.avi");
    // The answer differs from the offered name, so the copy's place shows that the answer counts,
    // while the mark stays on the entry with the stored name.
    m_prompts.outputAnswers = {Path("out/chosen.avi")};
    AttachmentSaver saver(&m_prompts, false);
    const SaveOutcome outcome = saver.SaveFiles(&m_group, &List());
    EXPECT_FALSE(m_prompts.selectShown);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0], Path("out/movie.avi")) << "starts at the favourite folder with the file's name";
    EXPECT_EQ(ReadText(Path("out/chosen.avi")), "stored movie.avi");
    EXPECT_TRUE(outcome.AllChosenSaved());
    EXPECT_EQ(Marked(), std::vector<std::string>{"movie.avi"});
    EXPECT_TRUE(fs::exists(Path("stored/movie.avi"))) << "a copy keeps the stored file";
}

// No answer is set, so the name prompt cancels. The cancelled flag is checked on its own because
// AllChosenSaved() is false after a failed save as well.
TEST_F(AttachmentSaverTest, CancellingTheOnePromptSavesNothingAndIsNotAllSaved)
{
    Stored("movie.avi");
    AttachmentSaver saver(&m_prompts, false);
    const SaveOutcome outcome = saver.SaveFiles(&m_group, &List());
    EXPECT_FALSE(outcome.AllChosenSaved());
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(Names("out").empty());
    EXPECT_TRUE(Marked().empty());
}

// It takes two entries to get the selection; a single one goes straight to the name prompt. The
// cancelled prompt never writes the folder, so the favourite found afterwards was put there by the
// saver.
TEST_F(AttachmentSaverTest, CancellingTheSelectionStillStoresTheStartFolderAsFavourite)
{
    Stored("a.jpg");
    Stored("b.jpg");
    // An empty favourite folder is what makes the saver fall back to the stored "favdir".
    m_group.favoriteFolder[0] = '\0';
    WriteRegString("favdir", (Path("out") + "/").c_str());
    m_prompts.acceptSelect = false;
    AttachmentSaver saver(&m_prompts, false);
    const SaveOutcome outcome = saver.SaveFiles(&m_group, &List());
    EXPECT_TRUE(m_prompts.selectShown);
    EXPECT_EQ(m_prompts.selectFolderIn, Path("out") + "/") << "the start folder falls back to \"favdir\"";
    EXPECT_EQ(std::string(m_group.favoriteFolder), Path("out") + "/");
    EXPECT_FALSE(outcome.AllChosenSaved());
    EXPECT_TRUE(Names("out").empty());
}

// The video is stored second, so finding it first shows that the list was sorted. onSelect is not
// set: the saver's own check marks decide, and one of the three files is chosen.
TEST_F(AttachmentSaverTest, TheSelectionOffersTheBestRankedFilesCheckedAndSavesThoseChosen)
{
    Stored("notes.txt");
    Stored("movie.avi");
    Stored("cover.jpg");
    // The folder must exist, or the saver would ask whether to create it and QuietWindows would
    // answer No.
    fs::create_directories(Path("picked"));
    m_prompts.selectFolderOut = Path("picked") + "/";
    AttachmentSaver saver(&m_prompts, false);
    const SaveOutcome outcome = saver.SaveFiles(&m_group, &List());
    ASSERT_TRUE(m_prompts.selectShown);
    // Sorted by extension rank: the video first, and only it checked.
    ASSERT_EQ(m_prompts.offered.size(), 3u);
    EXPECT_EQ(m_prompts.offered[0], "movie.avi+");
    EXPECT_EQ(Names("picked"), std::set<std::string>{"movie.avi"});
    EXPECT_EQ(outcome.chosen, 1);
    EXPECT_TRUE(outcome.AllChosenSaved());
    EXPECT_EQ(std::string(m_group.favoriteFolder), Path("picked") + "/") << "the chosen folder is remembered";
    EXPECT_EQ(Marked(), std::vector<std::string>{"movie.avi"});
}

// One round of the numbering test: the name of the stored file and of the target asked for, the
// names already taken in "out", and the name the copy must get.
struct UniqueNameCase
{
    const char* name;
    std::vector<const char*> existing;
    const char* expected;
};

// The existing-file rule 3 puts "-N" before the last two extensions, before
// the only one, or at the end.
TEST_F(AttachmentSaverTest, UniqueNamesFollowTheExtensionRule)
{
    // In "x.y.part1.rar" the last two extensions are ".part1.rar", so the number goes after "x.y".
    // For "a.rar" the numbers 1 and 2 are taken and 3 is the first free one. "fresh.zip" is not
    // taken and stays as it is.
    const UniqueNameCase cases[] = {
        {"a.rar", {"a.rar", "a-1.rar", "a-2.rar"}, "a-3.rar"},
        {"a.part1.rar", {"a.part1.rar"}, "a-1.part1.rar"},
        {"x.y.part1.rar", {"x.y.part1.rar"}, "x.y-1.part1.rar"},
        {"readme", {"readme"}, "readme-1"},
        {"fresh.zip", {}, "fresh.zip"},
    };
    for (const UniqueNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies from the round before would count as taken names, so every round starts with an
        // empty folder.
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        for (const char* name : c.existing)
            WriteText(Path("out/") + name, "old");
        // With the last round's entry still listed there would be two, and the saver would show
        // the selection instead of the one name prompt.
        m_list.FreeAll();
        Stored(c.name);
        // Called only to move the new entry to m_list; the save below is given the list itself.
        List();
        m_prompts.outputAnswers = {Path("out/") + c.name};
        AttachmentSaver saver(&m_prompts, false);
        EXPECT_TRUE(saver.SaveFiles(&m_group, &m_list).AllChosenSaved());
        EXPECT_EQ(ReadText(Path("out/") + c.expected), std::string("stored ") + c.name);
        for (const char* name : c.existing)
            EXPECT_EQ(ReadText(Path("out/") + name), "old") << name << " is never replaced";
    }
}

// With every name up to "-499" taken the save fails, is reported, and
// replaces nothing.
TEST_F(AttachmentSaverTest, AllNumberedNamesTakenFailsAndReplacesNothing)
{
    WriteText(Path("out/a.rar"), "old");
    // Takes every number the saver may try. With "a.rar" itself that makes kMaxCopyNumber + 1
    // files, the count checked at the end.
    for (int k = 1; k <= kMaxCopyNumber; ++k)
        WriteText(Path("out/a-" + std::to_string(k) + ".rar"), "old");
    Stored("a.rar");
    m_prompts.outputAnswers = {Path("out/a.rar")};
    AttachmentSaver saver(&m_prompts, false);
    const SaveOutcome outcome = saver.SaveFiles(&m_group, &List());
    EXPECT_FALSE(outcome.AllChosenSaved());
    EXPECT_EQ(outcome.saved, 0);
    // A failure leaves an error code in the outcome besides the message box.
    EXPECT_NE(outcome.lastError, 0);
    EXPECT_TRUE(Marked().empty());
    EXPECT_EQ(m_windows.errors.size(), 1u) << "the failure is reported";
    EXPECT_EQ(ReadText(Path("out/a.rar")), "old");
    EXPECT_EQ(ReadText(Path("out/a-499.rar")), "old");
    EXPECT_EQ(Names("out").size(), static_cast<size_t>(kMaxCopyNumber + 1)) << "no temporary file is left";
}

// One setting and what must come of saving "a.txt" onto an existing "out/a.txt" that holds "old".
struct RuleCase
{
    int setting;               // tag 464
    const char* renameAnswer;  // the "already exists" dialog's answer, "" cancels
    const char* expectedOld;   // what out/a.txt holds afterwards
    const char* newFile;       // where the copy went ("" none)
    bool saved;
};

TEST_F(AttachmentSaverTest, TheExistingFileSettingDecidesWhatHappensToAnExistingTarget)
{
    const RuleCase cases[] = {
        {1, "", "stored a.txt", "a.txt", true},  // replace without warning
        {2, "", "old", "", false},               // warn; the user cancels: nothing saved
        {2, "b.txt", "old", "b.txt", true},      // warn; the user picks another name
        {3, "", "old", "a-1.txt", true},         // unique name
        {0, "", "old", "a-1.txt", true},         // any other value: unique name
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.setting);
        // Setting 2 has two rows, so the setting alone would not tell which of them failed.
        SCOPED_TRACE(c.renameAnswer);
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        WriteText(Path("out/a.txt"), "old");
        cfg.existingFileAction = c.setting;
        // An empty answer must stay empty to cancel the dialog; with the folder put before it, it
        // would count as a chosen name.
        m_windows.renameAnswer = c.renameAnswer[0] ? Path("out/") + c.renameAnswer : "";
        m_list.FreeAll();
        Stored("a.txt");
        List();
        m_prompts.outputAnswers = {Path("out/a.txt")};
        AttachmentSaver saver(&m_prompts, false);
        EXPECT_EQ(saver.SaveFiles(&m_group, &m_list).AllChosenSaved(), c.saved);
        EXPECT_EQ(ReadText(Path("out/a.txt")), c.expectedOld);
        // Where no copy is expected, "out" must hold exactly the old file, so neither a copy nor a
        // temporary file was left.
        if (c.newFile[0])
            EXPECT_EQ(ReadText(Path("out/") + c.newFile), "stored a.txt");
        else
            EXPECT_EQ(Names("out"), std::set<std::string>{"a.txt"});
    }
}

// A name prompt per file: a cancel stops the remaining files, and those saved
// before keep their marks; the save is not "all saved".
TEST_F(AttachmentSaverTest, CancellingANamePromptStopsTheRestAndKeepsEarlierMarks)
{
    Stored("a.jpg");
    Stored("b.jpg");
    Stored("c.jpg");
    m_group.askFileName = 1;
    // SelectFiles() overwrites promptEach with this value, so it has to agree with the group's
    // flag set above.
    m_prompts.promptEachOut = true;
    m_prompts.selectFolderOut = Path("out") + "/";
    // Checks all three files whatever the saver had checked, so that chosen is 3.
    m_prompts.onSelect = [](AfdList& list) {
        for (AfdEntry* e = list.First(); e != nullptr; e = e->Next())
            e->selected = 1;
    };
    // The second answer cancels. A third prompt would find no answer and cancel too, with the same
    // files saved; only the size of asked shows that the saver stopped.
    m_prompts.outputAnswers = {Path("out/first.jpg"), ""};
    AttachmentSaver saver(&m_prompts, false);
    const SaveOutcome outcome = saver.SaveFiles(&m_group, &List());
    EXPECT_EQ(m_prompts.asked.size(), 2u) << "the third file is never asked about";
    EXPECT_EQ(Names("out"), std::set<std::string>{"first.jpg"});
    EXPECT_EQ(outcome.chosen, 3);
    EXPECT_EQ(outcome.saved, 1);
    EXPECT_FALSE(outcome.AllChosenSaved());
    // Checks how many entries are marked, not which one, since the test does not say which file
    // comes first after sorting.
    EXPECT_EQ(Marked().size(), 1u);
}

// The selection is cancelled, yet the state of its prompt box is still taken over into the group,
// and the group is flagged as changed.
TEST_F(AttachmentSaverTest, TheSelectionsPromptBoxChangesTheGroupsFlag)
{
    Stored("a.jpg");
    Stored("b.jpg");
    m_prompts.acceptSelect = false;
    m_prompts.promptEachOut = true;
    AttachmentSaver saver(&m_prompts, false);
    saver.SaveFiles(&m_group, &List());
    EXPECT_EQ(m_group.askFileName, 1);
    EXPECT_TRUE(m_group.changed);
}

// A missing source is reported and the next file still goes; a target
// folder the user will not create stops the rest.
TEST_F(AttachmentSaverTest, AMissingSourceGoesOnButAMissingFolderStops)
{
    // Entry() instead of Stored(): the path is listed but no file is there.
    Entry(Path("stored/gone.jpg"));
    Stored("b.jpg");
    m_prompts.onSelect = [](AfdList& list) {
        for (AfdEntry* e = list.First(); e != nullptr; e = e->Next())
            e->selected = 1;
    };
    m_prompts.selectFolderOut = Path("out") + "/";
    AttachmentSaver saver(&m_prompts, false);
    SaveOutcome outcome = saver.SaveFiles(&m_group, &List());
    EXPECT_EQ(Names("out"), std::set<std::string>{"b.jpg"});
    EXPECT_EQ(outcome.saved, 1);
    EXPECT_FALSE(outcome.AllChosenSaved());
    // Only the missing source is reported; saving "b.jpg" adds no error.
    EXPECT_EQ(m_windows.errors.size(), 1u);

    // The same saver and prompts are used again, with onSelect still checking every file.
    m_list.FreeAll();
    Stored("c.jpg");
    Stored("d.jpg");
    List();
    // This folder is never made. The saver asks about it and QuietWindows answers No.
    m_prompts.selectFolderOut = Path("nowhere") + "/";
    outcome = saver.SaveFiles(&m_group, &m_list);
    // The questions add up over both saves, so this also shows that the first one asked nothing.
    // With two files chosen, a single question means that the second file was not tried.
    EXPECT_EQ(m_windows.questions.size(), 1u) << "the folder is offered once, then the loop stops";
    EXPECT_EQ(outcome.saved, 0);
    EXPECT_FALSE(fs::exists(Path("nowhere")));
}

// The saver's second argument asks for a move; with false, as in the first test, the stored file
// is still there after the save.
TEST_F(AttachmentSaverTest, AMoveTakesTheStoredFileAway)
{
    Stored("movie.avi");
    m_prompts.outputAnswers = {Path("out/movie.avi")};
    AttachmentSaver saver(&m_prompts, true);
    EXPECT_TRUE(saver.SaveFiles(&m_group, &List()).AllChosenSaved());
    EXPECT_EQ(ReadText(Path("out/movie.avi")), "stored movie.avi");
    EXPECT_FALSE(fs::exists(Path("stored/movie.avi")));
}

// A protected group keeps its files enciphered under their stored names: the
// saved copy is the plain file under its plain name, and a move erases the
// stored file.
TEST_F(AttachmentSaverTest, AProtectedGroupsFileIsSavedPlain)
{
    const unsigned char key[] = {7, 1, 9, 4, 2, 8};
    SetDataKey(key, sizeof key);
    // The group must be protected for the saver to look for the enciphered name and decipher what
    // it finds.
    m_group.protectedSwitch = true;
    const std::string plainPath = Path("stored/secret.txt");
    char storedName[kPathSize];
    // Only the enciphered name exists on disk, while the entry below carries the plain path; the
    // saver has to get from one to the other by itself.
    EncryptPathName(plainPath.c_str(), storedName);
    std::string bytes = "the plain text of a protected file";
    std::string enciphered = bytes;
    // Works in place, so it is given a copy and bytes keeps the plain text for the comparison.
    CryptBuffer(enciphered.data(), static_cast<int64_t>(enciphered.size()), 0);
    WriteText(storedName, enciphered);
    Entry(plainPath);
    m_prompts.outputAnswers = {Path("out/secret.txt")};
    AttachmentSaver saver(&m_prompts, true);
    const bool saved = saver.SaveFiles(&m_group, &List()).AllChosenSaved();
    // Taken back before the checks: a failed ASSERT leaves the test at once, and the key would
    // stay set for the tests after it.
    SetDataKey(nullptr, 0);
    EXPECT_TRUE(saved);
    // Had the enciphering changed nothing, a saver that merely copies the bytes would pass the
    // next check.
    ASSERT_NE(enciphered, bytes);
    EXPECT_EQ(ReadText(Path("out/secret.txt")), bytes);
    EXPECT_FALSE(fs::exists(storedName));
}

// "Save file" and "Save Files": into the save folder, stopping at the first
// failure; the files after it count as chosen and not saved.
TEST_F(AttachmentSaverTest, SavingIntoTheSaveFolderStopsAtTheFirstFailure)
{
    Stored("a.txt");
    // The missing file stands in the middle, so there is one file before the failure and one after
    // it.
    Entry(Path("stored/gone.txt"));
    Stored("c.txt");
    char folder[kPathSize];
    // Neither "save" nor "here" exists yet and the answer has no slash at its end; the folder must
    // come back created and with the slash added.
    m_windows.browseAnswer = Path("save/here");
    ASSERT_TRUE(PrepareGroupSaveFolder(&m_group, folder, sizeof folder));
    EXPECT_EQ(std::string(folder), Path("save/here") + "/");
    EXPECT_TRUE(fs::is_directory(Path("save/here")));
    const SaveOutcome outcome = SaveFilesToFolder(&m_group, List(), folder, true, true);
    EXPECT_EQ(Names("save/here"), std::set<std::string>{"a.txt"});
    EXPECT_EQ(outcome.chosen, 3);
    EXPECT_EQ(outcome.saved, 1);
    EXPECT_FALSE(outcome.AllChosenSaved());

    // The browser would now cancel if it were asked, so the second save can only succeed with the
    // folder remembered in the group.
    m_windows.browseAnswer.clear();
    // Left in place, the first copy would make the new one "a-1.txt" under rule 3.
    fs::remove(Path("save/here/a.txt"));
    // The list still has the entry for this path; now its source exists and the save can go
    // through.
    WriteText(Path("stored/gone.txt"), "back again");
    const SaveOutcome again = SaveFilesToSaveFolder(&m_group, m_list);
    EXPECT_TRUE(again.AllChosenSaved()) << "the save folder was kept";
    EXPECT_EQ(Names("save/here"), (std::set<std::string>{"a.txt", "gone.txt", "c.txt"}));
    igclass fresh;
    EXPECT_FALSE(PrepareGroupSaveFolder(&fresh, folder, sizeof folder)) << "no folder and the browser cancelled";
    EXPECT_TRUE(SaveFilesToSaveFolder(&fresh, m_list).cancelled);
}

// A restored window position and the one it must be moved to.
struct PositionCase
{
    int left, top;
    int fittedLeft, fittedTop;
};

TEST(SaveAsPosition, ARestoredPositionStaysReachableOnTheWorkArea)
{
    // Work area 0,0 - 1000,800.
    const PositionCase cases[] = {
        {100, 100, 100, 100},  // inside
        {990, 790, 950, 750},  // too near the far edges
        {-600, -20, -500, 0},  // more than half a width to the left, above the top
        {-400, 10, -400, 10},  // partly off to the left is allowed
    };
    for (const PositionCase& c : cases) {
        int left = c.left, top = c.top;
        // Changes left and top in place, so it is given copies. On this 1000 by 800 area the far
        // limits are 950 and 750, 50 short of the edges; to the left, -600 is held at -500 while
        // -400 stays, and the top never goes below 0.
        FitSaveAsPosition(0, 0, 1000, 800, &left, &top);
        EXPECT_EQ(left, c.fittedLeft) << c.left;
        EXPECT_EQ(top, c.fittedTop) << c.top;
    }
}

}  // namespace
