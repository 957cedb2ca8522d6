// Loading "Vantle.cfg": damaged files and the backup, the corrections and
// defaults of the tag table, older forms, and a full round trip of every
// setting and server field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "core/Dates.h"
#include "core/Scramble.h"
#include "core/SecretStore.h"
#include "core/Tio.h"
#include "core/TioList.h"
#include "core/memalloc.h"
#include "transfer/tests/ConfigFixture.h"

using namespace config_test;

namespace {

class ConfigLoad : public ConfigFixture
{};

// A server sub-record with an address and an id.
std::vector<unsigned char> ServerRecord(const char* address, int id, int extraTag = 0)
{
    TioList r;
    r.TioPutz(1, address, true);
    r.TioPuti(7, id);
    if (extraTag != 0)
        r.TioPuti(extraTag, 1);
    int length = 0;
    unsigned char* bytes = r.TioFinish(&length);
    std::vector<unsigned char> out(bytes, bytes + length);
    memfree(bytes);
    return out;
}

// A configuration file built record by record, padded with an unknown tag to
// at least `size` bytes (exactly, when the padding fits).
std::vector<unsigned char> MakeFile(const std::function<void(TioList&)>& fill,
                                    const std::vector<std::vector<unsigned char>>& servers, int size = 600)
{
    TioList servers88;
    for (size_t i = 0; i < servers.size(); i++)
        servers88.TioPutb(10 + static_cast<int>(i), servers[i].data(), static_cast<int>(servers[i].size()), true);
    int serversLength = 0;
    unsigned char* serverBytes = servers88.TioFinish(&serversLength);

    auto build = [&](int padding) {
        TioList list;
        if (!servers.empty()) {
            list.TioPuti(89, 0);
            list.TioPuti(87, static_cast<int>(servers.size()));
            list.TioPutb(88, serverBytes, serversLength, true);
        }
        fill(list);
        if (padding > 0)
            list.TioPutb(599, std::string(static_cast<size_t>(padding), 'p').data(), padding, true);
        int length = 0;
        unsigned char* bytes = list.TioFinish(&length);
        std::vector<unsigned char> out(bytes, bytes + length);
        memfree(bytes);
        return out;
    };
    std::vector<unsigned char> bare = build(0);
    std::vector<unsigned char> out = bare;
    // The padding record costs its value plus 2 (tag) and 1-2 (length) bytes.
    for (int padding = size - static_cast<int>(bare.size()) - 4;
         padding <= size && out.size() != static_cast<size_t>(size); padding++) {
        if (padding < 0)
            continue;
        out = build(padding);
        if (out.size() >= static_cast<size_t>(size))
            break;
    }
    memfree(serverBytes);
    return out;
}

std::vector<unsigned char> GoodFile(int minutes, int size = 600)
{
    return MakeFile([minutes](TioList& l) { l.TioPuti(11, minutes); }, {ServerRecord("news.example.com", 0)}, size);
}

bool LogHas(const std::string& log, const char* text) { return log.find(text) != std::string::npos; }

void ExpectDistinctServerIds()
{
    std::set<int> ids;
    for (const sib* s = GetSibList(); s != nullptr; s = s->next)
        EXPECT_TRUE(ids.insert(s->id).second) << "duplicate id " << s->id;
}

struct DamageCase
{
    const char* name;
    std::function<std::vector<unsigned char>()> make;
    const char* logText;
};

TEST_F(ConfigLoad, DamagedFilesGoToVantleBadAndTheBackupIsUsed)
{
    const DamageCase cases[] = {
        {"500 bytes", [] { return GoodFile(41, 500); }, "Error code = 3"},
        {"1,000,000 bytes", [] { return GoodFile(41, 1000000); }, "Error code = 3"},
        {"tag 601", [] { return MakeFile([](TioList& l) { l.TioPuti(601, 1); }, {ServerRecord("a.example", 0)}); },
         "Error code = 1"},
        {"damaged server",
         [] { return MakeFile([](TioList& l) { l.TioPuti(11, 41); }, {ServerRecord("bad.example", 0, 81)}); },
         "Sub-record for news server 0 is invalid. Error code = 1"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_data);
        std::filesystem::create_directories(m_data);
        WriteBytes(DataFile("Vantle.old"), GoodFile(42));
        const std::vector<unsigned char> damaged = c.make();
        WriteBytes(DataFile("Vantle.cfg"), damaged);

        Reload();
        EXPECT_EQ(ReadBytes(DataFile("Vantle.bad")), damaged);
        EXPECT_EQ(cfg.gleanorMinutes, 42);
        EXPECT_EQ(CountSibs(), 1);
        EXPECT_STREQ(GetSibList()->address, "news.example.com");
        ExpectDistinctServerIds();
        EXPECT_TRUE(LogHas(ReadText(DataFile("Startup.log")), c.logText));
        // The backup replaced the damaged file.
        EXPECT_EQ(ReadBytes(DataFile("Vantle.cfg")), ReadBytes(DataFile("Vantle.old")));
    }
}

TEST_F(ConfigLoad, FileOf501BytesIsParsed)
{
    const std::vector<unsigned char> file = GoodFile(43, 501);
    ASSERT_EQ(file.size(), 501u);
    WriteBytes(DataFile("Vantle.cfg"), file);
    Reload();
    EXPECT_EQ(cfg.gleanorMinutes, 43);
    EXPECT_FALSE(Exists(DataFile("Vantle.bad")));
}

TEST_F(ConfigLoad, BothFilesDamagedGiveNewInstallationValues)
{
    WriteBytes(DataFile("Vantle.cfg"), GoodFile(41, 500));
    WriteBytes(DataFile("Vantle.old"), MakeFile([](TioList& l) { l.TioPuti(601, 1); }, {ServerRecord("a", 0)}));
    Reload();
    EXPECT_TRUE(LogHas(ReadText(DataFile("Startup.log")), "We have already tried the backup file"));
    EXPECT_TRUE(Exists(DataFile("Vantle.bad")));
    EXPECT_EQ(cfg.gleanorMinutes, 60);
    EXPECT_EQ(CountSibs(), 1);
    EXPECT_EQ(cfg.saveNeeded, 1);
    EXPECT_EQ(cfg.loaded, 1);
}

TEST_F(ConfigLoad, DamagedServersInBothFilesLeaveNoDuplicateIds)
{
    // Each file reads two good servers before its damaged third one.
    auto make = [](const char* prefix) {
        return MakeFile([](TioList& l) { l.TioPuti(11, 41); },
                        {ServerRecord((std::string(prefix) + "0").c_str(), 0),
                         ServerRecord((std::string(prefix) + "1").c_str(), 1), ServerRecord("x", 2, 81)});
    };
    WriteBytes(DataFile("Vantle.cfg"), make("cfg"));
    WriteBytes(DataFile("Vantle.old"), make("old"));
    Reload();
    EXPECT_TRUE(LogHas(ReadText(DataFile("Startup.log")), "We've already tried the backup file"));
    EXPECT_EQ(CountSibs(), 2);
    EXPECT_STREQ(GetSibList()->address, "old0");
    ExpectDistinctServerIds();
}

TEST_F(ConfigLoad, MissingConfigUsesVantleOldAndMarksASave)
{
    WriteBytes(DataFile("Vantle.old"), GoodFile(44));
    Reload();
    EXPECT_EQ(cfg.gleanorMinutes, 44);
    EXPECT_EQ(cfg.saveNeeded, 1);
    EXPECT_TRUE(LogHas(ReadText(DataFile("Startup.log")), "Vantle.old exists; using it for the configuration"));
}

// ---- Defaults, corrections and older forms --------------------------------------

std::string ScrambledOf(const char* text)
{
    std::string s(text);
    ScrambleText(s.data());
    return s;
}

struct ValueCase
{
    const char* name;
    std::function<void(TioList&)> stored;  // records besides one server
    std::function<void()> check;
    bool marksSave;
};

TEST_F(ConfigLoad, CorrectionsDefaultsAndOlderForms)
{
    const ValueCase cases[] = {
        {"absent tag 11 loads 30", [](TioList&) {}, [] { EXPECT_EQ(cfg.gleanorMinutes, 30); }, false},
        {"119 of 2 becomes 3", [](TioList& l) { l.TioPuti(119, 2); }, [] { EXPECT_EQ(cfg.unavailableHeaders, 3); },
         false},
        {"390 of 0 becomes 1", [](TioList& l) { l.TioPuti(390, 0); }, [] { EXPECT_EQ(cfg.unavailableRetries, 1); },
         false},
        {"240 of 0 becomes 1080", [](TioList& l) { l.TioPuti(240, 0); }, [] { EXPECT_EQ(cfg.proxyPort, 1080); }, false},
        {"275 of 0 becomes 24941", [](TioList& l) { l.TioPuti(275, 0); },
         [] { EXPECT_EQ(cfg.spellingLanguage, 24941); }, false},
        {"142 of 0 becomes 100", [](TioList& l) { l.TioPuti(142, 0); }, [] { EXPECT_EQ(cfg.lineUtilisation, 100); },
         false},
        {"211 below 100 becomes 100", [](TioList& l) { l.TioPuti(211, 50); },
         [] { EXPECT_EQ(cfg.mp3SearchLimit211, 100); }, false},
        {"194 below 1 becomes 2000, 205 follows it", [](TioList& l) { l.TioPuti(194, 0); },
         [] {
             EXPECT_EQ(cfg.mp3SearchLimit194, 2000);
             EXPECT_EQ(cfg.binarySearchLimit205, 2000);
         },
         false},
        {"205 takes 194", [](TioList& l) { l.TioPuti(194, 1234); }, [] { EXPECT_EQ(cfg.binarySearchLimit205, 1234); },
         false},
        {"tag 13 without 279 fills 279", [](TioList& l) { l.TioPuti(13, 5555555); },
         [] { EXPECT_EQ(cfg.reserveSystemDisk, 5555555.0); }, false},
        {"absent 279 and 13", [](TioList&) {}, [] { EXPECT_EQ(cfg.reserveSystemDisk, 4000000.0); }, false},
        {"event file, trace and undecoded switches come back off",
         [](TioList& l) {
             l.TioPuti(42, 1);
             l.TioPuti(40, 1);
             l.TioPuti(22, 1);
         },
         [] {
             EXPECT_EQ(cfg.eventFileOn, 0);
             EXPECT_EQ(cfg.debugTraceFiles, 0);
             EXPECT_EQ(cfg.storeUndecoded, 0);
         },
         false},
        {"theme Default becomes Windows", [](TioList& l) { l.TioPutz(490, "Default", true); },
         [] { EXPECT_EQ(cfg.visualTheme.Get(), "Windows"); }, false},
        {"392 with 122 set is 1", [](TioList& l) { l.TioPuti(122, 1); }, [] { EXPECT_EQ(cfg.maxCrossPostGroups, 1); },
         false},
        {"392 without 122 is 5", [](TioList&) {}, [] { EXPECT_EQ(cfg.maxCrossPostGroups, 5); }, false},
        {"464 with 141 set is 2", [](TioList& l) { l.TioPuti(141, 1); }, [] { EXPECT_EQ(cfg.existingFileAction, 2); },
         false},
        {"464 with 141 clear is 1", [](TioList& l) { l.TioPuti(141, 0); }, [] { EXPECT_EQ(cfg.existingFileAction, 1); },
         false},
        {"402 takes 285", [](TioList& l) { l.TioPuti(285, 1); }, [] { EXPECT_EQ(cfg.fileSignatureListOption, 1); },
         false},
        {"a short server selection becomes All Servers", [](TioList& l) { l.TioPutz(191, "abc", true); },
         [] { EXPECT_EQ(cfg.mp3Servers.Get(), "All Servers"); }, false},
        {"427 defaults to the time of loading", [](TioList&) {}, [] { EXPECT_EQ(cfg.lastSaveTime, g_fixedNow); },
         false},
        {"an hours block of 3 bytes fills 3 hours",
         [](TioList& l) {
             const unsigned char hours[3] = {1, 0, 1};
             l.TioPutb(12, hours, 3, true);
         },
         [] { EXPECT_EQ(cfg.scheduledHours.GetMask(), 0x5u); }, false},
        {"a double of 4 bytes is absent",
         [](TioList& l) {
             const unsigned char four[4] = {1, 2, 3, 4};
             l.TioPutb(514, four, 4, true);
         },
         [] { EXPECT_EQ(cfg.searchServiceTimeout, 120.0); }, false},
        {"a plain history is read and marked for the scrambled form",
         [](TioList& l) { l.TioPutz(236, "old query", true); }, [] { EXPECT_EQ(cfg.searchHistory.Get(), "old query"); },
         true},
        {"the scrambled history wins over the plain one",
         [](TioList& l) {
             l.TioPutz(442, ScrambledOf("new query").c_str(), true);
             l.TioPutz(236, "old query", true);
         },
         [] { EXPECT_EQ(cfg.searchHistory.Get(), "new query"); }, false},
        {"a clear proxy password is read and marked for protection",
         [](TioList& l) { l.TioPutz(243, "hunter2", true); }, [] { EXPECT_EQ(cfg.proxyPassword.Get(), "hunter2"); },
         true},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(DataFile("Vantle.cfg"), MakeFile(c.stored, {ServerRecord("news.example.com", 0)}));
        Reload();
        ASSERT_FALSE(Exists(DataFile("Vantle.bad")));
        c.check();
        EXPECT_EQ(cfg.saveNeeded, c.marksSave ? 1 : 0);
    }
}

TEST_F(ConfigLoad, NewInstallationValues)
{
    Reload();
    EXPECT_EQ(cfg.gleanorMinutes, 60);
    EXPECT_EQ(cfg.runMissedMaintenance, 0);
    EXPECT_EQ(cfg.keep116, 5);
    EXPECT_EQ(cfg.reserveSystemDiskOld, 2000000);
    EXPECT_EQ(cfg.reserveSystemDisk, 100000000.0);
    EXPECT_EQ(cfg.reserveRemovable, 2000000.0);
    EXPECT_EQ(cfg.textSearchMaxHits, 80);
    EXPECT_EQ(cfg.toolbarStyle.Get(), "Default");
    EXPECT_EQ(cfg.keep129, 1);
    EXPECT_EQ(cfg.soundNewEmail, 0);
    EXPECT_EQ(cfg.keep55, 10);
    EXPECT_EQ(cfg.mediaLibraryFolder.Get(), m_folder + "/home/MediaLibrary");
    EXPECT_EQ(cfg.messageIdLookupUrl.Get(), "");
    EXPECT_EQ(cfg.mp3Servers.Get(), "All Servers");
    EXPECT_EQ(cfg.diskOpsAdmitted, 2);
    ASSERT_EQ(CountSibs(), 1);
    EXPECT_EQ(GetSibList()->mp3Priority, 10);
    EXPECT_EQ(GetSibList()->searchPriority, 10);
    EXPECT_EQ(GetCurrentSib(), GetSibList());
    EXPECT_EQ(cfg.saveNeeded, 1);
}

TEST_F(ConfigLoad, PlainHistoryAndOldServerAreRewrittenInCurrentForm)
{
    WriteBytes(DataFile("Vantle.cfg"), MakeFile(
                                           [](TioList& l) {
                                               l.TioPutz(14, "old.example.com", true);
                                               l.TioPutz(15, "olduser", true);
                                               l.TioPutz(16, "oldpass", true);
                                               l.TioPuti(27, 1);
                                               l.TioPutz(245, "mp3 words", true);
                                           },
                                           {}));
    Reload();
    ASSERT_EQ(CountSibs(), 1);
    const sib* s = GetSibList();
    EXPECT_STREQ(s->address, "old.example.com");
    EXPECT_STREQ(s->logon, "olduser");
    EXPECT_STREQ(s->password, "oldpass");
    EXPECT_EQ(s->logonRequired, 1);
    EXPECT_EQ(s->id, 0);
    EXPECT_EQ(cfg.saveNeeded, 1);
    ASSERT_TRUE(cfg.SaveConfig());

    const std::vector<unsigned char> saved = ReadBytes(DataFile("Vantle.cfg"));
    EXPECT_EQ(TioFind(saved.data(), 245), nullptr);
    char history[64];
    getzenc(saved.data(), 443, history, sizeof history);
    EXPECT_STREQ(history, "mp3 words");
    const unsigned char* servers = TioFind(saved.data(), 88);
    ASSERT_NE(servers, nullptr);
    const unsigned char* record = TioFind(servers, 10);
    ASSERT_NE(record, nullptr);
    char logon[64];
    getzenc(record, 43, logon, sizeof logon);
    EXPECT_STREQ(logon, "olduser");
    char stored[400];
    TioGetStringN(record, 44, stored, sizeof stored);
    EXPECT_TRUE(IsProtectedSecret(stored));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data()), saved.size()).find("oldpass"),
              std::string::npos);

    Reload();
    EXPECT_STREQ(GetSibList()->password, "oldpass");
    EXPECT_EQ(cfg.mp3SearchHistory.Get(), "mp3 words");
    EXPECT_EQ(cfg.saveNeeded, 0);
}

// ---- Every setting off its default -------------------------------------------------

// A value that is off the default and passes every correction.
double OffDefaultNumber(const CfgTag& row) { return row.kind == CfgKind::kDouble ? row.tag + 0.25 : 7000 + row.tag; }

std::string OffDefaultText(const CfgTag& row)
{
    std::string text = "v" + std::to_string(row.tag) + "-text";
    if (row.size > 0 && static_cast<int>(text.size()) >= row.size)
        text.resize(static_cast<size_t>(row.size - 1));
    return text;
}

void SetEverySetting()
{
    int count = 0;
    const CfgTag* table = GetCfgTagTable(&count);
    for (int i = 0; i < count; i++) {
        const CfgTag& row = table[i];
        void* field = row.field(cfg);
        switch (row.kind) {
        case CfgKind::kInt:
        case CfgKind::kWriteOnly: *static_cast<CfgInt*>(field) = static_cast<int32_t>(OffDefaultNumber(row)); break;
        case CfgKind::kDouble: *static_cast<CfgDouble*>(field) = OffDefaultNumber(row); break;
        case CfgKind::kText:
        case CfgKind::kPassword: static_cast<CfgTextBase*>(field)->Set(OffDefaultText(row).c_str()); break;
        case CfgKind::kOwnedText:
        case CfgKind::kSelection:
        case CfgKind::kScrambled: static_cast<CfgOwnedText*>(field)->Set(OffDefaultText(row).c_str()); break;
        case CfgKind::kBlock: {
            const std::string bytes = "block-" + std::to_string(row.tag);
            static_cast<CfgBlock*>(field)->Set(bytes.data(), static_cast<int>(bytes.size()));
            break;
        }
        case CfgKind::kHours: static_cast<CfgHours*>(field)->SetMask(0xA5A5A5); break;
        }
    }
}

void ExpectEverySetting()
{
    int count = 0;
    const CfgTag* table = GetCfgTagTable(&count);
    for (int i = 0; i < count; i++) {
        const CfgTag& row = table[i];
        SCOPED_TRACE("tag " + std::to_string(row.tag));
        // The pending server names are used up by the load, the save stamps its
        // time, and the exclusion is checked on its own.
        if (row.tag == 193 || row.tag == 207 || row.tag == 427 || row.tag == 110 || row.tag == 525)
            continue;
        void* field = row.field(cfg);
        const bool zeroed = row.correction == CfgCorrection::kZeroAfterLoad;
        switch (row.kind) {
        case CfgKind::kInt:
            EXPECT_EQ(*static_cast<CfgInt*>(field), zeroed ? 0 : static_cast<int32_t>(OffDefaultNumber(row)));
            break;
        case CfgKind::kWriteOnly: break;
        case CfgKind::kDouble: EXPECT_EQ(*static_cast<CfgDouble*>(field), OffDefaultNumber(row)); break;
        case CfgKind::kText:
        case CfgKind::kPassword: EXPECT_EQ(static_cast<CfgTextBase*>(field)->Get(), OffDefaultText(row)); break;
        case CfgKind::kOwnedText:
        case CfgKind::kSelection:
        case CfgKind::kScrambled: EXPECT_EQ(static_cast<CfgOwnedText*>(field)->Get(), OffDefaultText(row)); break;
        case CfgKind::kBlock: {
            const std::string bytes = "block-" + std::to_string(row.tag);
            const std::vector<unsigned char> got = static_cast<CfgBlock*>(field)->Get();
            EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
            break;
        }
        case CfgKind::kHours: EXPECT_EQ(static_cast<CfgHours*>(field)->GetMask(), 0xA5A5A5u); break;
        }
    }
}

void SetEveryServerField(sib* s, int id)
{
    CopyString(s->address, ("news" + std::to_string(id) + ".example.com").c_str(), kSibTextSize);
    CopyString(s->nickname, "Nick", kSibTextSize);
    CopyString(s->logon, "user name", kSibTextSize);
    CopyString(s->password, "p@ss word", kSibTextSize);
    CopyString(s->dialUpEntry, "Dial", kSibTextSize);
    s->logonRequired = 1;
    s->id = id;
    s->scanPriority = 55;
    s->mp3Priority = 3;
    s->searchPriority = 4;
    s->maxOnline = 6;
    s->maxGleanor = 7;
    s->maxTotal = 9;
    s->reconnectBeforePost = 1;
    s->useTunnel = 1;
    CopyString(s->tunnelPrefix, "tun-", kSibPrefixSize);
    s->idleSeconds = 61;
    s->postingAllowed = 0;
    s->firstArticleSearchFailed = 1.5;
    s->intervalBytes = 2.5;
    // The daily byte reset runs at load: a reset made now keeps its value.
    s->lastByteReset = UtcToLocal(g_fixedNow);
    s->resetPolicy = kSibResetDaily;
    s->totalBytes = 4.5;
    s->resetHour = 5;
    s->resetDay = 6;
    s->byteLimitOn = 1;
    s->byteLimit = 7.5;
    s->byteLimitReached = 1;
    s->countHeaderBytes = 0;
    s->lastNewGroupCheck = 8.5;
    s->lifetimeBytes = 9.5;
    s->lifetimeTicks = 10.5;
    s->noFirstArticleSearch = 1;
    s->scheduledHeaderUpdates = 0;
    s->connectSpacing = 11.5;
    s->ssl = 1;
    s->sslPort = 564;
    s->port = 120;
    s->subscribed.Create(10);
    s->subscribed.SetGrow(3, 0);
    s->subscribed.SetGrow(70000, 0);
    s->subscribed.SetGrow(250000, 0);
}

void ExpectEveryServerField(const sib* s, int id)
{
    EXPECT_EQ(std::string(s->address), "news" + std::to_string(id) + ".example.com");
    EXPECT_STREQ(s->nickname, "Nick");
    EXPECT_STREQ(s->logon, "user name");
    EXPECT_STREQ(s->password, "p@ss word");
    EXPECT_STREQ(s->dialUpEntry, "Dial");
    EXPECT_EQ(s->logonRequired, 1);
    EXPECT_EQ(s->connectionType, kSibLan);
    EXPECT_EQ(s->id, id);
    EXPECT_EQ(s->scanPriority, 55);
    EXPECT_EQ(s->mp3Priority, 3);
    EXPECT_EQ(s->searchPriority, 4);
    EXPECT_EQ(s->maxOnline, 6);
    EXPECT_EQ(s->maxGleanor, 7);
    EXPECT_EQ(s->maxTotal, 9);
    EXPECT_EQ(s->reconnectBeforePost, 1);
    EXPECT_EQ(s->useTunnel, 1);
    // A program-wide prefix replaces the server's own.
    EXPECT_EQ(std::string(s->tunnelPrefix), cfg.tunnelPrefix.IsEmpty() ? "tun-" : cfg.tunnelPrefix.Get());
    EXPECT_EQ(s->idleSeconds, 61);
    EXPECT_EQ(s->postingAllowed, 0);
    EXPECT_EQ(s->firstArticleSearchFailed, 1.5);
    EXPECT_EQ(s->intervalBytes, 2.5);
    EXPECT_EQ(s->lastByteReset, UtcToLocal(g_fixedNow));
    EXPECT_EQ(s->resetPolicy, kSibResetDaily);
    EXPECT_EQ(s->totalBytes, 4.5);
    EXPECT_EQ(s->resetHour, 5);
    EXPECT_EQ(s->resetDay, 6);
    EXPECT_EQ(s->byteLimitOn, 1);
    EXPECT_EQ(s->byteLimit, 7.5);
    EXPECT_EQ(s->byteLimitReached, 1);
    EXPECT_EQ(s->countHeaderBytes, 0);
    EXPECT_EQ(s->lastNewGroupCheck, 8.5);
    EXPECT_EQ(s->lifetimeBytes, 9.5);
    EXPECT_EQ(s->lifetimeTicks, 10.5);
    EXPECT_EQ(s->noFirstArticleSearch, 1);
    EXPECT_EQ(s->scheduledHeaderUpdates, 0);
    EXPECT_EQ(s->connectSpacing, 11.5);
    EXPECT_EQ(s->ssl, 1);
    EXPECT_EQ(s->sslPort, 564);
    EXPECT_EQ(s->port, 120);
    EXPECT_EQ(s->subscribed.CountSet(0, -1), 3);
    EXPECT_TRUE(s->subscribed.Test(3));
    EXPECT_TRUE(s->subscribed.Test(70000));
    EXPECT_TRUE(s->subscribed.Test(250000));
}

TEST_F(ConfigLoad, EverySettingAndServerFieldRoundTrips)
{
    cfg.LoadConfig();
    SetEverySetting();
    // The exclusion is a regular expression that compiles.
    cfg.exclusionIsRegex = 1;
    cfg.SetExclusionText("spam");
    cfg.mp3PendingServer.Set("");
    cfg.binaryPendingServer.Set("");
    SetEveryServerField(GetSibList(), 5);
    auto* second = new sib();
    SetEveryServerField(second, 17);
    second->Append();
    SetCurrentSib(second);
    SetDusEntry("Home line", "dialer", "dial secret");
    SetDusEntry("Work line", "worker", "");
    ASSERT_TRUE(cfg.SaveConfig());
    const std::vector<unsigned char> saved = ReadBytes(DataFile("Vantle.cfg"));
    for (const char* secret : {"p@ss word", "dial secret"})
        EXPECT_EQ(std::string(saved.begin(), saved.end()).find(secret), std::string::npos) << secret;

    Reload();
    ExpectEverySetting();
    EXPECT_EQ(cfg.lastSaveTime, g_fixedNow);
    EXPECT_EQ(cfg.exclusionIsRegex, 1);
    EXPECT_EQ(cfg.exclusionText.Get(), "spam");
    EXPECT_TRUE(cfg.HasCompiledExclusion());
    EXPECT_TRUE(cfg.ExclusionMatches("SPAM offer"));
    EXPECT_FALSE(cfg.ExclusionMatches("ham"));
    ASSERT_EQ(CountSibs(), 2);
    ExpectEveryServerField(GetSibList(), 5);
    ExpectEveryServerField(GetSibList()->next, 17);
    EXPECT_EQ(GetCurrentSibId(), 17);
    char logon[50];
    char password[50];
    ASSERT_TRUE(FindDusEntry("Home line", logon, sizeof logon, password, sizeof password));
    EXPECT_STREQ(logon, "dialer");
    EXPECT_STREQ(password, "dial secret");
    ASSERT_TRUE(FindDusEntry("Work line", logon, sizeof logon, password, sizeof password));
    EXPECT_STREQ(logon, "worker");
    EXPECT_STREQ(password, "");
    EXPECT_FALSE(FindDusEntry("home line", logon, sizeof logon, password, sizeof password));
    EXPECT_EQ(cfg.saveNeeded, 0);
}

TEST_F(ConfigLoad, ExclusionSearchExpressionIsCompiledOnLoad)
{
    cfg.LoadConfig();
    SetEveryServerField(GetSibList(), 5);
    cfg.exclusionIsRegex = 0;
    cfg.SetExclusionText("binaries AND NOT pictures");
    ASSERT_TRUE(cfg.SaveConfig());
    Reload();
    EXPECT_EQ(cfg.exclusionText.Get(), "binaries AND NOT pictures");
    EXPECT_TRUE(cfg.HasCompiledExclusion());
    EXPECT_TRUE(cfg.ExclusionMatches("alt.binaries.test"));
    EXPECT_FALSE(cfg.ExclusionMatches("alt.binaries.pictures"));
    // A text that does not parse, as expression or regular expression, compiles to nothing.
    cfg.SetExclusionText("(binaries");
    EXPECT_FALSE(cfg.HasCompiledExclusion());
    cfg.exclusionIsRegex = 1;
    cfg.SetExclusionText("(");
    EXPECT_FALSE(cfg.HasCompiledExclusion());
    EXPECT_FALSE(cfg.ExclusionMatches("anything"));
}

TEST_F(ConfigLoad, SmallCompanions)
{
    EXPECT_EQ(PriorityFromSetting(30), ThreadPriority::Lowest);
    EXPECT_EQ(PriorityFromSetting(60), ThreadPriority::BelowNormal);
    EXPECT_EQ(PriorityFromSetting(110), ThreadPriority::AboveNormal);
    EXPECT_EQ(PriorityFromSetting(100), ThreadPriority::Normal);
    EXPECT_FALSE(IsProtectionOn());
    const unsigned char check[3] = {1, 2, 3};
    cfg.passwordCheckValue.Set(check, 3);
    EXPECT_TRUE(IsProtectionOn());
}

TEST_F(ConfigLoad, FileLocatorGivesPendingServerItsRole)
{
    cfg.LoadConfig();
    CopyString(GetSibList()->address, "first.example", kSibTextSize);
    GetSibList()->mp3Priority = 0;
    GetSibList()->searchPriority = 0;
    auto* second = new sib();
    CopyString(second->address, "second.example", kSibTextSize);
    second->id = 1;
    second->mp3Priority = 0;
    second->searchPriority = 0;
    second->Append();
    cfg.mp3PendingServer.Set("SECOND.example");
    cfg.saveNeeded = 0;
    InitFileLocator();
    EXPECT_EQ(second->mp3Priority, 10);
    EXPECT_EQ(GetSibList()->mp3Priority, 0);
    EXPECT_TRUE(cfg.mp3PendingServer.IsEmpty());
    // No binary role anywhere: the first server takes it.
    EXPECT_EQ(GetSibList()->searchPriority, 10);
    EXPECT_EQ(cfg.saveNeeded, 1);
}

}  // namespace
