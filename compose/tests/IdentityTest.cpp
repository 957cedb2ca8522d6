// The identities: "Identity.dat" byte for byte against records written by
// hand from the tag table, damaged files kept aside while the identities
// before the damage stay, a failed save on a full disk, the lookups, the
// attribution check, removal from the groups, and readers on other threads
// while the list changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compose/Identity.h"
#include "compose/RecordFile.h"
#include "compose/tests/FullFolder.h"
#include "compose/tests/RecordFileSupport.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/tests/EventLogFixture.h"
#include "interest/igclass.h"

namespace {

// Each text field gets its own value, so a field saved under another field's tag shows up as a
// wrong text. The reserved number is 7 because a new identity has 0, and a lost value would
// otherwise pass unnoticed. kWorkRecord repeats these values by hand and has to change together
// with them.
Identity WorkIdentity()
{
    Identity work;
    CopyString(work.name, "Work", sizeof work.name);
    CopyString(work.emailName, "Ann Smith", sizeof work.emailName);
    CopyString(work.emailAddress, "ann@work.example", sizeof work.emailAddress);
    CopyString(work.emailReplyTo, "desk@work.example", sizeof work.emailReplyTo);
    CopyString(work.usenetName, "Ann S.", sizeof work.usenetName);
    CopyString(work.usenetAddress, "ann@news.example", sizeof work.usenetAddress);
    CopyString(work.usenetReplyTo, "reply@news.example", sizeof work.usenetReplyTo);
    CopyString(work.organization, "Smith & Co", sizeof work.organization);
    CopyString(work.signatureName, "Office", sizeof work.signatureName);
    work.attribution = "%n%f wrote:";
    work.reserved = 7;
    return work;
}

// Work's record as the tag table lays it out.
const std::string kWorkRecord = Text(10, "Work") + Text(11, "Ann Smith") + Text(12, "ann@work.example") +
                                Text(13, "desk@work.example") + Text(20, "Ann S.") + Text(21, "ann@news.example") +
                                Text(22, "reply@news.example") + Text(23, "Smith & Co") + Text(30, "Office") +
                                Int(40, 7) + Text(50, "%n%f wrote:") + kEnd;

// Keeps the order of the list, so comparing the result with a literal vector checks the sorting as
// well as the contents.
std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (const auto& identity : *GetIdentities())
        names.emplace_back(identity->name);
    return names;
}

class Identities : public EventLogFixture
{
protected:
    // The identity list and cfg are shared by the whole process, so the list is emptied before
    // each test. The five configuration texts differ from one another, which lets
    // FirstStartHasDefaultFromTheConfiguration tell which setting ended in which field.
    void SetUp() override
    {
        EventLogFixture::SetUp();
        SetEventLoggingEnabled(true);
        FreeIdentities();
        cfg.identityField50.Set("Config User");
        cfg.yourName.Set("config@mail.example");
        cfg.yourEmail.Set("config-reply@mail.example");
        cfg.identityField95.Set("config@news.example");
        cfg.attributionText.Set("Plain");
        cfg.currentIdentity.Set("Default");
    }
    // Drops the changed mark and puts the shared settings back, so that neither a test's unsaved
    // edits nor its current identity reach the next test. The base class goes last because it set
    // up first.
    void TearDown() override
    {
        SetIdentitiesChanged(false);
        FreeIdentities();
        cfg.identityField50.Set("");
        cfg.identityField95.Set("");
        cfg.yourName.Set("");
        cfg.yourEmail.Set("");
        cfg.attributionText.Set("");
        cfg.currentIdentity.Set("Default");
        EventLogFixture::TearDown();
    }

    std::string FilePath() const { return Path("Identity.dat"); }

    // Looks for the text anywhere inside a line, so callers can pass just the part of a message
    // they care about, such as a file name.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : RingTexts(*m_log))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Identities, FileMatchesTheTagTableAndReadsBack)
{
    Identity defaults;
    CopyString(defaults.name, "Default", sizeof defaults.name);
    defaults.Insert();
    WorkIdentity().Insert();
    ASSERT_TRUE(SaveIdentities());
    EXPECT_FALSE(AreIdentitiesChanged());

    // A new identity: empty texts, "(none)", reserved 0 and the default template.
    const std::string defaultRecord = Text(10, "Default") + Text(11, "") + Text(12, "") + Text(13, "") + Text(20, "") +
                                      Text(21, "") + Text(22, "") + Text(23, "") + Text(30, "(none)") + Int(40, 0) +
                                      Text(50, "%nOn %d, %f wrote:%n%n") + kEnd;
    // The expected file is one frame per identity, in list order, with nothing before, between or
    // after them.
    const std::string golden = Frame(Bytes(defaultRecord), true) + Frame(Bytes(kWorkRecord), true);
    EXPECT_EQ(ReadText(FilePath()), golden);
    // The name cannot be found by a plain search of the file, so the records do not lie there as
    // readable text.
    EXPECT_EQ(ReadText(FilePath()).find("Work"), std::string::npos);
    struct stat info = {};
    ASSERT_EQ(stat(FilePath().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be read and
    // write for the owner and nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The list is emptied first, so whatever the checks below find has come from the file and not
    // from the inserts above.
    FreeIdentities();
    LoadIdentities();
    EXPECT_FALSE(AreIdentitiesChanged());
    ASSERT_EQ(Names(), (std::vector<std::string>{"Default", "Work"}));
    // The lookup ignores case: the identity was stored as "Work".
    const Identity* work = FindIdentity("WORK");
    ASSERT_NE(work, nullptr);
    const Identity expected = WorkIdentity();
    EXPECT_STREQ(work->emailName, expected.emailName);
    EXPECT_STREQ(work->emailReplyTo, expected.emailReplyTo);
    EXPECT_STREQ(work->usenetAddress, expected.usenetAddress);
    EXPECT_STREQ(work->organization, expected.organization);
    EXPECT_STREQ(work->signatureName, expected.signatureName);
    EXPECT_EQ(work->attribution, expected.attribution);
    EXPECT_EQ(work->reserved, 7);
}

// An absent template tag and an empty one mean different things. Without tag 50 the identity gets
// the default template, while an empty tag 50 is the user's choice of no attribution and stays
// empty. A missing tag 30 gives an empty signature name, not the "(none)" of a new identity.
TEST_F(Identities, TemplateTagAbsentOrEmpty)
{
    struct Case
    {
        const char* name;
        std::string record;
        const char* attribution;
        const char* signature;
    };
    const Case cases[] = {
        {"no tag 50", Text(10, "Old") + Text(30, "Sig") + kEnd, kDefaultAttribution, "Sig"},
        {"empty tag 50", Text(10, "Old") + Text(50, "") + kEnd, "", ""},
        {"no tag 30", Text(10, "Old") + Text(50, "%f:") + kEnd, "%f:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Identity identity = WorkIdentity();
        ASSERT_EQ(identity.ReadTio(reinterpret_cast<const unsigned char*>(c.record.data()),
                                   static_cast<int>(c.record.size())),
                  1);
        EXPECT_EQ(identity.attribution, c.attribution);
        EXPECT_STREQ(identity.signatureName, c.signature);
        EXPECT_STREQ(identity.usenetAddress, "");
    }
    // A record with tag 91 is refused as a whole: ReadTio returns 0 where a good record gives 1.
    const std::string tooHigh = Text(91, "x") + kEnd;
    Identity identity;
    EXPECT_EQ(
        identity.ReadTio(reinterpret_cast<const unsigned char*>(tooHigh.data()), static_cast<int>(tooHigh.size())), 0);
}

// Every file begins with a good Work record, followed by a tail that stops the reading. Where a
// "Later" record follows the bad part it must not be picked up, since nothing after a bad length
// or record can be relied on. A length of zero stops the reading too, but counts as an end and not
// as damage: no message and no ".bad" file. The cut short case promises 400 bytes and has 100.
TEST_F(Identities, DamagedFileIsKeptAsideAndTheIdentitiesBeforeStay)
{
    const std::string first = Frame(Bytes(kWorkRecord), true);
    const std::string later = Frame(Bytes(Text(10, "Later") + kEnd), true);
    struct Case
    {
        const char* name;
        std::string tail;
        bool damaged;
    };
    const Case cases[] = {
        {"length of 10,001", Frame(TextRecord(10001), true) + later, true},
        {"negative length", LengthBytes(-4) + "abcd" + later, true},
        {"record cut short", LengthBytes(400) + std::string(100, 'x'), true},
        {"record failing validation", Frame({95, 1, 'x', 0}, true) + later, true},
        {"length over 16 MiB", LengthBytes((16 << 20) + 1) + later, true},
        {"zero in the middle", LengthBytes(0) + later, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeIdentities();
        // A ".bad" file from the previous case would satisfy the check below, so each case starts
        // without one.
        std::filesystem::remove(FilePath() + ".bad");
        // Each case needs an empty log, or a message from the case before would be found again.
        // The shared pointer is cleared before the assignment destroys the old log, so it does not
        // point to a dead object in between.
        g_EventLog.store(nullptr);
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        const std::string bytes = first + c.tail;
        WriteText(FilePath(), bytes);
        LoadIdentities();
        EXPECT_NE(FindIdentity("Work"), nullptr);
        EXPECT_EQ(FindIdentity("Later"), nullptr);
        // No file here holds a Default identity, so the load itself has to add it.
        EXPECT_NE(FindIdentity("Default"), nullptr);
        EXPECT_EQ(Logged("The identity file is corrupt.  Creating new file."), c.damaged);
        EXPECT_EQ(std::filesystem::exists(FilePath() + ".bad"), c.damaged);
        if (c.damaged) {
            EXPECT_EQ(ReadText(FilePath() + ".bad"), bytes);
            EXPECT_TRUE(Logged("Identity.dat.bad"));
            // A sound file holds what was read.
            EXPECT_FALSE(AreIdentitiesChanged());
            // A second load from disk shows that the first one already replaced the damaged file:
            // Work survived, and the added Default was written with it.
            FreeIdentities();
            LoadIdentities();
            EXPECT_EQ(Names(), (std::vector<std::string>{"Default", "Work"}));
        }
    }
}

// With no file present, Default is built from the settings and saved at once. The setting names
// mislead here: yourName supplies the e-mail address and yourEmail the reply address, while
// identityField50 is the sender's name and identityField95 the Usenet address. The configured
// attributionText ends up as the signature name, and the template is the built-in default.
TEST_F(Identities, FirstStartHasDefaultFromTheConfiguration)
{
    LoadIdentities();
    ASSERT_EQ(Names(), (std::vector<std::string>{"Default"}));
    const Identity* identity = GetDefaultIdentity();
    EXPECT_STREQ(identity->emailName, "Config User");
    EXPECT_STREQ(identity->emailAddress, "config@mail.example");
    EXPECT_STREQ(identity->emailReplyTo, "config-reply@mail.example");
    EXPECT_STREQ(identity->usenetAddress, "config@news.example");
    EXPECT_STREQ(identity->signatureName, "Plain");
    EXPECT_EQ(identity->attribution, kDefaultAttribution);
    EXPECT_TRUE(std::filesystem::exists(FilePath()));
    EXPECT_FALSE(AreIdentitiesChanged());
}

TEST_F(Identities, FailedSaveOnAFullDiskKeepsTheOldFileAndTheChangedMark)
{
    FullFolder full(Path("full"));
    UseDataFolder("full");
    // This load runs while the folder still has room and writes the first good file. That file is
    // what the failed save must leave untouched.
    LoadIdentities();
    const std::string path = Path("full/Identity.dat");
    const std::string old = ReadText(path);
    ASSERT_FALSE(old.empty());
    full.Fill();
    WorkIdentity().Insert();
    EXPECT_FALSE(SaveIdentities());
    EXPECT_TRUE(AreIdentitiesChanged());
    EXPECT_TRUE(Logged("Unable to create file: " + path));
    EXPECT_EQ(ReadText(path), old);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    SetIdentitiesChanged(false);
}

TEST_F(Identities, LookupsAndTheCurrentIdentity)
{
    LoadIdentities();
    WorkIdentity().Insert();
    Identity home;
    CopyString(home.name, "home", sizeof home.name);
    CopyString(home.usenetAddress, "me@home.example", sizeof home.usenetAddress);
    home.Insert();
    // The order ignores case. Compared byte by byte, "Work" would come before "home", because
    // capital letters have lower codes than small ones.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Default", "home", "Work"}));
    EXPECT_EQ(FindIdentity(""), nullptr);
    EXPECT_EQ(FindIdentity(nullptr), nullptr);
    EXPECT_STREQ(FindIdentity("HOME")->name, "home");

    EXPECT_STREQ(GetCurrentIdentity()->name, "Default");
    cfg.currentIdentity.Set("work");
    EXPECT_STREQ(GetCurrentIdentity()->name, "Work");
    EXPECT_EQ(GetCurrentIdentityCfg(), GetCurrentIdentity());
    // A configured name that no identity bears falls back to Default, so callers get an identity
    // even after the chosen one is gone.
    cfg.currentIdentity.Set("Gone");
    EXPECT_STREQ(GetCurrentIdentity()->name, "Default");

    // Every identity's Usenet address is the user's own.
    for (const char* own : {"ME@home.example", "ann@news.example", "config@news.example"})
        EXPECT_TRUE(IsUserAddress(own)) << own;
    for (const char* other : {"", "ann@work.example", "someone@else.example"})
        EXPECT_FALSE(IsUserAddress(other)) << other;

    // A new identity from "(none)" and one copied from Work.
    Identity fresh;
    fresh.CopyFrom(nullptr);
    EXPECT_STREQ(fresh.signatureName, "(none)");
    EXPECT_EQ(fresh.attribution, kDefaultAttribution);
    EXPECT_STREQ(fresh.usenetAddress, "");
    CopyString(fresh.name, "Copy", sizeof fresh.name);
    // Copying takes over the settings but leaves the name of the target, which tells the
    // identities apart in lookups.
    fresh.CopyFrom(FindIdentity("Work"));
    EXPECT_STREQ(fresh.name, "Copy");
    EXPECT_STREQ(fresh.usenetAddress, "ann@news.example");
    EXPECT_EQ(fresh.attribution, "%n%f wrote:");
}

// The accepted operators are the letters a, d, f, g, i, l, n, o, r, s and u in either case,
// optionally with digits before the letter, and a doubled percent sign. A refused text reports its
// first bad operator with the digits included, so "%5q" comes back whole. A percent sign at the
// end, with or without digits, is refused as well.
TEST_F(Identities, AttributionOperators)
{
    struct Case
    {
        const char* text;
        const char* bad;  // null: accepted
    };
    const Case cases[] = {
        {"%nOn %d, %f wrote:%n%n", nullptr},
        {"%a %g %i %l %o %r %s %u", nullptr},
        {"%12n and 100%% sure", nullptr},
        {"%N%D%F", nullptr},
        {"", nullptr},
        {"Hi %x there", "%x"},
        {"%5q", "%5q"},
        {"ends in %", "%"},
        {"ends in %12", "%12"},
        {"%n then %z and %y", "%z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string bad;
        EXPECT_EQ(CheckAttribution(c.text, &bad), c.bad == nullptr);
        if (c.bad != nullptr) {
            EXPECT_EQ(bad, c.bad);
        }
    }
}

TEST_F(Identities, RemovingClearsTheGroupsThatUsedIt)
{
    LoadIdentities();
    WorkIdentity().Insert();
    std::filesystem::create_directories(Path("groups"));
    // The list takes over the group, and the returned plain pointer stays usable for the checks
    // until igDeleteAll empties the list.
    auto make = [&](const char* name, const char* identity) {
        auto group = std::make_unique<igclass>();
        CopyString(group->name, name, sizeof group->name);
        CopyString(group->identity, identity, sizeof group->identity);
        return igInsert(std::move(group));
    };
    // The group spells the name "WORK", the identity is "Work" and the removal asks for "work", so
    // the match has to ignore case at both places.
    igclass* uses = make("uses", "WORK");
    igclass* other = make("other", "Default");
    DeleteIdentity("work");
    EXPECT_EQ(FindIdentity("Work"), nullptr);
    EXPECT_STREQ(uses->identity, "");
    EXPECT_STREQ(other->identity, "Default");
    EXPECT_FALSE(uses->changed.load());
    igDeleteAll();
}

// The readers use the returned pointers without holding any lock, while this thread replaces
// Default and adds and removes others. An identity taken out of the list must therefore stay
// readable for a thread that still holds its pointer. The current identity is Default throughout,
// and its template is not empty in any round, which is what the readers check.
TEST_F(Identities, ReadersOnOtherThreadsWhileTheListChanges)
{
    LoadIdentities();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const Identity* identity = GetDefaultIdentity();
                EXPECT_STREQ(identity->name, "Default");
                const Identity* current = GetCurrentIdentity();
                EXPECT_NE(current->attribution.size(), 0u);
                reads.fetch_add(1);
            }
        });
    Identity edited = *GetDefaultIdentity();
    for (int i = 0; i < 200; ++i) {
        edited.attribution = "%n" + std::to_string(i);
        // The id handed back is kept in the copy, so that the next round replaces the entry just
        // written and not one that is already gone.
        edited.id = ReplaceIdentity(edited);
        Identity extra;
        CopyString(extra.name, ("x" + std::to_string(i)).c_str(), sizeof extra.name);
        extra.Insert();
        DeleteIdentity(extra.name);
    }
    // Every reader read at least once before the end (bounded wait).
    for (int i = 0; i < 5000 && reads.load() < 4; ++i)
        std::this_thread::yield();
    // The readers loop until this flag is set, so it has to come before the joins.
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    // The last round has i = 199, so its text must be the one that remains.
    EXPECT_EQ(GetDefaultIdentity()->attribution, "%n199");
    SetIdentitiesChanged(false);
}

}  // namespace
