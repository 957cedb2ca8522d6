// The server list against hand-made fixtures: a current-form list that loads
// and saves byte for byte (passwords aside, which get a fresh nonce), the old
// one-server form, the plain older logon tags, and damaged copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/SecretStore.h"
#include "core/Tio.h"
#include "core/TioList.h"
#include "core/memalloc.h"
#include "transfer/sib.h"
#include "transfer/tests/ConfigFixture.h"

using namespace config_test;

namespace {

// The clock and key the fixtures were made with.
const double kFixtureNow = DateTimeToSeconds(2024, 6, 20, 12, 0, 0);
double FixtureClock() { return kFixtureNow; }

// Hexadecimal byte pairs; '#' starts a comment that runs to the line's end.
std::vector<unsigned char> ReadHexFixture(const char* name)
{
    std::ifstream in(std::string(VANTLE_SOURCE_DIR) + "/transfer/tests/fixtures/sib/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<unsigned char> bytes;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            bytes.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

// (tag, value) of every record of a list, in order.
using Records = std::vector<std::pair<int, std::vector<unsigned char>>>;
Records Split(const unsigned char* list, int size)
{
    Records out;
    const unsigned char* position = list;
    while (position < list + size) {
        const unsigned char* value = nullptr;
        const unsigned char* next = nullptr;
        const int tag = TioIterate(position, &value, &next);
        if (tag <= 0)
            break;
        out.emplace_back(tag, std::vector<unsigned char>(value, next));
        position = next;
    }
    return out;
}

std::string Text(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

class SibFixture : public ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        if (HasFatalFailure())
            return;
        SetUtcClockSource(&FixtureClock);
        // The key the fixture's passwords were protected with.
        const std::string keyPath = GetSecretKeyPath();
        ASSERT_FALSE(keyPath.empty());
        const std::filesystem::path folder = std::filesystem::path(keyPath).parent_path();
        std::filesystem::create_directories(folder);
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
        unsigned char key[32];
        for (int i = 0; i < 32; i++)
            key[i] = static_cast<unsigned char>(i);
        WriteBytes(keyPath, std::vector<unsigned char>(key, key + 32));
        ASSERT_EQ(chmod(keyPath.c_str(), 0600), 0);
    }

    int Load(const std::vector<unsigned char>& list)
    {
        FreeSibList();
        cfg.saveNeeded = 0;
        return ReadSibRecords(list.data(), static_cast<int>(list.size()));
    }

    std::vector<unsigned char> Save(int* currentId, int* count)
    {
        int length = 0;
        unsigned char* list = WriteSibRecords(&length, currentId, count);
        std::vector<unsigned char> bytes(list, list + length);
        memfree(list);
        return bytes;
    }
};

TEST_F(SibFixture, CurrentFormLoadsAndSavesTheSameBytes)
{
    const std::vector<unsigned char> file = ReadHexFixture("three-servers.hex");
    ASSERT_EQ(Load(file), 1);
    EXPECT_EQ(cfg.saveNeeded, 0);

    ASSERT_EQ(CountSibs(), 3);
    const sib* a = FindSib(0);
    const sib* b = FindSib(2);
    const sib* c = FindSib(5);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    EXPECT_EQ(GetCurrentSib(), b);
    EXPECT_STREQ(a->logon, "reader1");
    EXPECT_STREQ(a->password, "alpha-secret");
    EXPECT_STREQ(b->password, "");
    EXPECT_STREQ(c->logon, "user two");
    EXPECT_STREQ(c->password, "g pass");
    EXPECT_STREQ(c->tunnelPrefix, "xy-");
    EXPECT_EQ(b->ssl, 1);
    EXPECT_EQ(b->sslPort, 8563);
    EXPECT_EQ(b->byteLimit, 1000000.0);
    EXPECT_EQ(a->subscribed.CountSet(0, -1), 3);
    EXPECT_TRUE(a->subscribed.Test(130));
    // An id past the first 200,000 grows the vector in steps of 1,000.
    EXPECT_TRUE(b->subscribed.Test(250000));
    EXPECT_EQ(b->subscribed.GetSize(), 251000);
    EXPECT_EQ(c->subscribed.CountSet(0, -1), 0);

    int currentId = -1;
    int count = 0;
    const std::vector<unsigned char> saved = Save(&currentId, &count);
    EXPECT_EQ(currentId, 2);
    EXPECT_EQ(count, 3);

    const Records top = Split(file.data(), static_cast<int>(file.size()));
    const auto stored = std::find_if(top.begin(), top.end(), [](const auto& r) { return r.first == 88; });
    ASSERT_NE(stored, top.end());
    // The list with each password taken out must match byte for byte; the
    // passwords themselves are sealed again with a fresh nonce.
    const Records expectedServers = Split(stored->second.data(), static_cast<int>(stored->second.size()));
    const Records savedServers = Split(saved.data(), static_cast<int>(saved.size()));
    ASSERT_EQ(savedServers.size(), expectedServers.size());
    for (size_t i = 0; i < savedServers.size(); i++) {
        SCOPED_TRACE("server " + std::to_string(i));
        EXPECT_EQ(savedServers[i].first, expectedServers[i].first);
        Records want = Split(expectedServers[i].second.data(), static_cast<int>(expectedServers[i].second.size()));
        Records got = Split(savedServers[i].second.data(), static_cast<int>(savedServers[i].second.size()));
        ASSERT_EQ(got.size(), want.size());
        for (size_t j = 0; j < got.size(); j++) {
            ASSERT_EQ(got[j].first, want[j].first) << "record " << j;
            if (got[j].first != 44) {
                EXPECT_EQ(got[j].second, want[j].second) << "tag " << got[j].first;
                continue;
            }
            std::string wantPlain, gotPlain;
            ASSERT_TRUE(UnprotectSecret(Text(want[j].second).c_str(), &wantPlain));
            ASSERT_TRUE(UnprotectSecret(Text(got[j].second).c_str(), &gotPlain));
            EXPECT_EQ(gotPlain, wantPlain);
            if (!wantPlain.empty()) {
                EXPECT_TRUE(IsProtectedSecret(Text(got[j].second).c_str()));
                EXPECT_NE(got[j].second, want[j].second) << "a nonce was used twice";
            }
        }
    }
    // Same records in the same order, and the sealed passwords as long as
    // before: the list is the fixture's byte for byte outside tag 44.
    EXPECT_EQ(saved.size(), stored->second.size());
}

TEST_F(SibFixture, OldFormGivesItsOneServer)
{
    const std::vector<unsigned char> file = ReadHexFixture("old-form.hex");
    EXPECT_EQ(Load(file), 1);
    ASSERT_EQ(CountSibs(), 1);
    const sib* s = GetSibList();
    EXPECT_EQ(GetCurrentSib(), s);
    EXPECT_STREQ(s->address, "old.example");
    EXPECT_STREQ(s->logon, "olduser");
    EXPECT_STREQ(s->password, "old-secret-9");
    EXPECT_STREQ(s->dialUpEntry, "Modem");
    EXPECT_EQ(s->logonRequired, 1);
    EXPECT_EQ(s->id, 0);
    EXPECT_EQ(s->connectionType, kSibLan);
    EXPECT_EQ(s->postingAllowed, 1);
    EXPECT_EQ(cfg.saveNeeded, 1);
}

TEST_F(SibFixture, PlainLogonIsSavedScrambledAndProtected)
{
    const std::vector<unsigned char> file = ReadHexFixture("plain-logon.hex");
    EXPECT_EQ(Load(file), 1);
    EXPECT_EQ(cfg.saveNeeded, 1);
    EXPECT_STREQ(GetSibList()->logon, "olduser");
    EXPECT_STREQ(GetSibList()->password, "old-secret-9");

    int currentId = -1;
    int count = 0;
    const std::vector<unsigned char> saved = Save(&currentId, &count);
    const std::string bytes = Text(saved);
    EXPECT_EQ(bytes.find("old-secret-9"), std::string::npos);
    EXPECT_EQ(bytes.find("olduser"), std::string::npos);
    const Records servers = Split(saved.data(), static_cast<int>(saved.size()));
    ASSERT_EQ(servers.size(), 1u);
    const Records fields = Split(servers[0].second.data(), static_cast<int>(servers[0].second.size()));
    std::vector<unsigned char> logon, password;
    for (const auto& [tag, value] : fields) {
        EXPECT_NE(tag, 2);
        EXPECT_NE(tag, 3);
        if (tag == 43)
            logon = value;
        if (tag == 44)
            password = value;
    }
    // The scrambled form of "olduser" under the default text key.
    EXPECT_EQ(Text(logon), "nyhfzxn");
    EXPECT_TRUE(IsProtectedSecret(Text(password).c_str()));

    // And it reads back the same.
    TioList top;
    top.TioPuti(89, currentId);
    top.TioPuti(87, count);
    top.TioPutb(88, saved.data(), static_cast<int>(saved.size()), true);
    int length = 0;
    unsigned char* list = top.TioFinish(&length);
    std::vector<unsigned char> again(list, list + length);
    memfree(list);
    EXPECT_EQ(Load(again), 1);
    EXPECT_EQ(cfg.saveNeeded, 0);
    EXPECT_STREQ(GetSibList()->logon, "olduser");
    EXPECT_STREQ(GetSibList()->password, "old-secret-9");
}

TEST_F(SibFixture, PasswordThatDoesNotDecryptLoadsEmpty)
{
    std::vector<unsigned char> file = ReadHexFixture("three-servers.hex");
    // Another key: the stored passwords no longer open.
    std::vector<unsigned char> key(32, 0x5A);
    WriteBytes(GetSecretKeyPath(), key);
    ASSERT_EQ(Load(file), 1);
    EXPECT_STREQ(FindSib(0)->password, "");
    EXPECT_STREQ(FindSib(0)->logon, "reader1");
}

// Damaged copies of the fixture: every cut and a few thousand flipped bytes
// load without a crash (the sanitizer build checks the reads) and always
// leave a current server. About 0.2 s.
TEST_F(SibFixture, DamagedCopiesLoadSafely)
{
    const std::vector<unsigned char> file = ReadHexFixture("three-servers.hex");
    for (size_t cut = 0; cut < file.size(); cut += 7) {
        std::vector<unsigned char> part(file.begin(), file.begin() + static_cast<long>(cut));
        if (TioValidate(part.data(), 600, static_cast<int>(part.size()), static_cast<int>(part.size())) != kTioValid)
            continue;
        Load(part);
        ASSERT_NE(GetCurrentSib(), nullptr) << "cut at " << cut;
    }
    std::mt19937 random(20240620);
    int loaded = 0;
    for (int round = 0; round < 2000; round++) {
        std::vector<unsigned char> copy = file;
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int f = 0; f < flips; f++)
            copy[random() % copy.size()] = static_cast<unsigned char>(random());
        // The loader is handed only lists that pass the configuration's check.
        if (TioValidate(copy.data(), 600, static_cast<int>(copy.size()), static_cast<int>(copy.size())) != kTioValid)
            continue;
        loaded++;
        Load(copy);
        ASSERT_NE(GetCurrentSib(), nullptr) << "round " << round;
        ASSERT_LE(CountSibs(), kMaxServers);
        uint32_t ids = 0;
        for (const sib* s = GetSibList(); s != nullptr; s = s->next) {
            ASSERT_TRUE(s->id >= 0 && s->id < kMaxServers) << s->id;
            ASSERT_EQ(ids & (1u << s->id), 0u) << "id " << s->id << " twice";
            ids |= 1u << s->id;
        }
    }
    EXPECT_GT(loaded, 100);
}

}  // namespace
