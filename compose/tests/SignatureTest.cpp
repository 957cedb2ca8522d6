// The signatures: "Signatures.dat" byte for byte against records written by
// hand from the tag table (never "(none)"), missing tags, damaged files kept
// aside, a failed save on a full disk, the list's order and lookups, and what
// the editor stores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compose/RecordFile.h"
#include "compose/Signature.h"
#include "compose/tests/FullFolder.h"
#include "compose/tests/RecordFileSupport.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/tests/EventLogFixture.h"

namespace {

// Drives the process-wide signature list and its file through load, insert, save and reload, and
// compares the file with records put together by hand. Entry makes an entry whose ownership passes
// to Signature::Insert, and Names flattens the list so that its order can be compared in one step.
// The list and its changed mark outlive a test, so the fixture frees the list before and after
// each one, and a test that uses it calls LoadSignatures first. The last test needs none of this,
// since it calls functions that work on plain text.
std::unique_ptr<Signature> Entry(const char* name, const char* text, int flags)
{
    auto entry = std::make_unique<Signature>();
    CopyString(entry->name, name, sizeof entry->name);
    // The text is an optional: assigning even "" gives it a value, which sets an entry with empty
    // text apart from "(none)", whose text has no value.
    entry->text = std::string(text);
    entry->flags = flags;
    return entry;
}

std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (const auto& entry : GetSignatures())
        names.emplace_back(entry->name);
    return names;
}

class Signatures : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        // Logged searches the event log, so logging has to be on before a test provokes a message.
        SetEventLoggingEnabled(true);
        FreeSignatures();
    }
    void TearDown() override
    {
        FreeSignatures();
        cfg.wrapSentLines = 0;
        EventLogFixture::TearDown();
    }
    std::string FilePath() const { return Path("Signatures.dat"); }
    // True as soon as one line of the log's ring contains the text, so callers pass only the part
    // of a message that matters to them.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : RingTexts(*m_log))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Tag 10 carries the name, 11 the text and 12 the flags. These strings stay independent of the
// code that saves, so a change in the file format shows up as a failed comparison.
const std::string kWorkRecord = Text(10, "Work") + Text(11, "Ann\r\nDesk 4\r\n") + Int(12, 2) + kEnd;
const std::string kHomeRecord = Text(10, "home") + Text(11, "") + Int(12, 3) + kEnd;

TEST_F(Signatures, FileMatchesTheTagTableWithoutNone)
{
    LoadSignatures();
    ASSERT_EQ(Names(), (std::vector<std::string>{"(none)"}));
    // "(none)" is never written: a save of the empty list holds no frame.
    ASSERT_TRUE(SaveSignatures());
    EXPECT_EQ(ReadText(FilePath()), "");

    // Insert returns the place in the list. Both calls give 1: "Work" lands right behind "(none)",
    // then "home" sorts before "Work" and takes that place. The order ignores case, for by byte
    // value "W" (0x57) would come before "h" (0x68) and "home" would get 2.
    EXPECT_EQ(Signature::Insert(Entry("Work", "Ann\r\nDesk 4\r\n", 2)), 1);
    EXPECT_EQ(Signature::Insert(Entry("home", "", 3)), 1);
    EXPECT_TRUE(AreSignaturesChanged());
    ASSERT_TRUE(SaveSignatures());
    EXPECT_FALSE(AreSignaturesChanged());
    // The file follows the order of the list and not that of the inserts, so "home" comes first.
    EXPECT_EQ(ReadText(FilePath()), Frame(Bytes(kHomeRecord), false) + Frame(Bytes(kWorkRecord), false));
    struct stat info = {};
    ASSERT_EQ(stat(FilePath().c_str(), &info), 0);
    // The mask drops the file type bits. What is left has to be read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    LoadSignatures();
    ASSERT_EQ(Names(), (std::vector<std::string>{"(none)", "home", "Work"}));
    EXPECT_FALSE(GetSignatures()[0]->text.has_value());
    const Signature* work = FindSignature("WORK");
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(*work->text, "Ann\r\nDesk 4\r\n");
    EXPECT_EQ(work->flags, 2);
    EXPECT_EQ(FindSignature("(NONE)"), GetSignatures()[0].get());
}

TEST_F(Signatures, MissingTagsAndLongNames)
{
    // A record without tag 12 gets the flags 3, and one without tag 11 gets an empty text that
    // does have a value, unlike "(none)". The 30 letters of the long name are cut to 24 on
    // loading.
    const std::string noFlags = Text(10, "NoFlags") + Text(11, "x\r\n") + kEnd;
    const std::string noText = Text(10, "NoText") + Int(12, 1) + kEnd;
    const std::string longName = Text(10, std::string(30, 'L')) + Text(11, "y") + kEnd;
    WriteText(FilePath(), Frame(Bytes(noFlags), false) + Frame(Bytes(noText), false) + Frame(Bytes(longName), false));
    LoadSignatures();
    ASSERT_NE(FindSignature("NoFlags"), nullptr);
    EXPECT_EQ(FindSignature("NoFlags")->flags, 3);
    ASSERT_NE(FindSignature("NoText"), nullptr);
    ASSERT_TRUE(FindSignature("NoText")->text.has_value());
    EXPECT_EQ(*FindSignature("NoText")->text, "");
    EXPECT_NE(FindSignature(std::string(24, 'L').c_str()), nullptr);
    // Filling in defaults and cutting a name while loading does not count as a change, so loading
    // alone gives no reason to save.
    EXPECT_FALSE(AreSignaturesChanged());
}

TEST_F(Signatures, DamagedFileIsKeptAsideAndTheEntriesBeforeStay)
{
    const std::string first = Frame(Bytes(kWorkRecord), false);
    const std::string later = Frame(Bytes(Text(10, "Later") + Text(11, "z") + kEnd), false);
    // The tail follows one good record. damaged tells whether the file must be moved to ".bad",
    // and laterRead whether the record "Later" behind the odd part still reaches the list.
    struct Case
    {
        const char* name;
        std::string tail;
        bool damaged;
        bool laterRead;
    };
    // A length must be positive, at most 16 MiB (16,777,216, so one more is damage) and covered by
    // the bytes that follow: 400 announced with 100 present is damage. A length of zero is
    // different, as it ends the reading quietly: "Later" is not read, yet no ".bad" appears.
    const Case cases[] = {
        {"length of 10,001 is a signature", Frame(TextRecord(10001), false) + later, false, true},
        {"negative length", LengthBytes(-4) + "abcd" + later, true, false},
        {"record cut short", LengthBytes(400) + std::string(100, 'x'), true, false},
        {"record failing validation", Frame({21, 1, 'x', 0}, false) + later, true, false},
        {"length over 16 MiB", LengthBytes((16 << 20) + 1) + later, true, false},
        {"zero in the middle", LengthBytes(0) + later, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A ".bad" left by the case before would make the check for its existence meaningless.
        std::filesystem::remove(FilePath() + ".bad");
        const std::string bytes = first + c.tail;
        WriteText(FilePath(), bytes);
        LoadSignatures();
        EXPECT_NE(FindSignature("Work"), nullptr);
        EXPECT_EQ(FindSignature("Later") != nullptr, c.laterRead);
        EXPECT_EQ(std::filesystem::exists(FilePath() + ".bad"), c.damaged);
        if (c.damaged) {
            // The whole file is moved, the good first record included, and nothing stays under the
            // old name. "Work" is in the list all the same, because it was read before the damage
            // was met.
            EXPECT_EQ(ReadText(FilePath() + ".bad"), bytes);
            EXPECT_TRUE(Logged("Signatures.dat.bad"));
            EXPECT_FALSE(std::filesystem::exists(FilePath()));
        }
    }
}

TEST_F(Signatures, FailedSaveOnAFullDiskKeepsTheOldFileAndTheChangedMark)
{
    FullFolder full(Path("full"));
    UseDataFolder("full");
    const std::string path = Path("full/Signatures.dat");
    LoadSignatures();
    Signature::Insert(Entry("Work", "Ann\r\n", 3));
    // This first save has to succeed before the disk is filled, since it makes the old file that
    // the failed save must leave alone.
    ASSERT_TRUE(SaveSignatures());
    const std::string old = ReadText(path);
    full.Fill();
    // The text of 300,000 bytes makes the next save need far more room than the old file took.
    // This insert also sets the changed mark, which must survive the failure so that the entry
    // still counts as unsaved.
    Signature::Insert(Entry("Big", std::string(300000, 'b').c_str(), 3));
    EXPECT_FALSE(SaveSignatures());
    EXPECT_TRUE(AreSignaturesChanged());
    EXPECT_TRUE(Logged("Unable to create file: " + path));
    EXPECT_EQ(ReadText(path), old);
    // A half-written temporary file must not stay behind, where it would go on taking up space on
    // the full disk.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(Signatures, OrderUnlinkAndReinsert)
{
    LoadSignatures();
    Signature::Insert(Entry("b", "", 3));
    Signature::Insert(Entry("C", "", 3));
    EXPECT_EQ(Signature::Insert(Entry("A", "", 3)), 1);
    // "(none)" stays first even for a name that sorts before it.
    EXPECT_EQ(Signature::Insert(Entry("!first", "", 3)), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"(none)", "!first", "A", "b", "C"}));
    Signature* a = FindSignature("a");
    std::unique_ptr<Signature> taken = Signature::Unlink(a);
    // Unlink hands back the very object that was in the list, now owned by the caller. The rename
    // is done while it is out of the list, because Insert picks the place by the name: "d" goes
    // behind "(none)", "!first", "b" and "C", which is place 4.
    ASSERT_EQ(taken.get(), a);
    CopyString(taken->name, "d", sizeof taken->name);
    EXPECT_EQ(Signature::Insert(std::move(taken)), 4);
    EXPECT_EQ(Names(), (std::vector<std::string>{"(none)", "!first", "b", "C", "d"}));
    EXPECT_EQ(Signature::Unlink(nullptr), nullptr);
}

TEST_F(Signatures, WhatTheEditorStores)
{
    struct TextCase
    {
        const char* typed;
        const char* stored;
    };
    // Blank lines and blanks at the end are dropped and the text then ends in exactly one CR LF. A
    // text of blanks alone becomes empty and does not keep a lone line end.
    const TextCase texts[] = {
        {"Ann\r\nDesk 4\r\n\r\n  ", "Ann\r\nDesk 4\r\n"},
        {"one line", "one line\r\n"},
        {"\r\n \r\n", ""},
        {"", ""},
    };
    for (const TextCase& c : texts)
        EXPECT_EQ(NormaliseSignatureText(c.typed), c.stored) << c.typed;
    EXPECT_EQ(NormaliseSignatureName(std::string(30, 'n')), std::string(24, 'n'));
    EXPECT_EQ(NormaliseSignatureName("Work   "), "Work");
    // The cut to 24 comes before the trim: 22 letters, three blanks and "x" are cut to 22 letters
    // and two blanks, and the trim takes those. In the other order the two blanks would stay.
    EXPECT_EQ(NormaliseSignatureName(std::string(22, 'w') + "   x"), std::string(22, 'w'));

    struct LineCase
    {
        const char* text;
        int lines;
    };
    // At a width of 20, four words take 19 columns and a fifth would need 24, so each line holds
    // four words and a seventeenth word opens a fifth line. The closing CR LF adds no empty line
    // to the count.
    const LineCase lines[] = {
        {"1\r\n2\r\n3\r\n4\r\n", 4},
        {"1\r\n2\r\n3\r\n4\r\n5\r\n", 5},
        {"word word word word word word word word word word word word word word word word\r\n", 4},
        {"word word word word word word word word word word word word word word word word word word\r\n", 5},
    };
    for (const LineCase& c : lines)
        EXPECT_EQ(SignatureLineCount(c.text, 20), c.lines) << c.text;
}

}  // namespace
