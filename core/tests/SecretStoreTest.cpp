/*
 * Tests sealing passwords into text and opening them again, with the key in a file below the
 * test's own folder. The fixture swaps a private event ring in as the global log, so a test can
 * check what was logged as well as what was returned. Protect and Unprotect check the return value
 * themselves, which leaves the tests to compare texts. The cases differ mainly in the state of the
 * key file: missing, made on first use, spoilt, or raced for by two processes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RegistryFixture.h"
#include "core/EventLog.h"
#include "core/SecretStore.h"

namespace {

// An event log installed for the test, so the errors can be read back.
class SecretStoreTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        m_previous = g_EventLog.exchange(m_log.get());
        m_wasLogging = IsEventLoggingEnabled();
        SetEventLoggingEnabled(true);
    }
    void TearDown() override
    {
        SetEventLoggingEnabled(m_wasLogging);
        // The old log goes back before m_log is freed; otherwise g_EventLog would point at a
        // deleted object.
        g_EventLog.store(m_previous);
        m_log.reset();
        RegistryFixture::TearDown();
    }
    // Every text in the ring, newest first, one a line.
    std::string Events() const
    {
        std::string all;
        for (int i = 0; i < m_log->GetSize(); ++i) {
            char text[kEventRingTextSize];
            bool error = false;
            m_log->GetEvent(i, text, sizeof text, &error);
            // Empty slots are skipped, so a ring without events gives "" and a test can compare
            // with that.
            if (*text)
                all += std::string(error ? "E " : "N ") + text + "\n";
        }
        return all;
    }
    std::string KeyPath() const { return Path("home/.config/Tolvane/Vantle/secret.key"); }
    static std::string Protect(const std::string& plain)
    {
        std::string stored;
        EXPECT_TRUE(ProtectSecret(plain.c_str(), &stored)) << plain;
        return stored;
    }
    static std::string Unprotect(const std::string& stored, bool expected = true)
    {
        // The start value shows that a refused call clears the output: the tests expect "" there,
        // not this text.
        std::string plain = "untouched";
        EXPECT_EQ(UnprotectSecret(stored.c_str(), &plain), expected) << stored;
        return plain;
    }
    // Counts the decoded bytes after the four-character prefix. EVP_DecodeBlock gives three bytes
    // for each four characters and counts padding as bytes, so each '=' is taken off again. For
    // "x", 29 sealed bytes make 40 characters with one '='; decoding reports 30, and less 1 that
    // is 29.
    static size_t SealedBytes(const std::string& stored)
    {
        std::string text = stored.substr(4);
        std::string bytes(text.size(), '\0');
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        return static_cast<size_t>(n) - std::count(text.begin(), text.end(), '=');
    }

    std::unique_ptr<evlclass> m_log;
    evlclass* m_previous = nullptr;
    bool m_wasLogging = false;
};

TEST_F(SecretStoreTest, PasswordsRoundTripAndNeverShowInTheStoredText)
{
    const std::string passwords[] = {"x",
                                     "hunter2",
                                     "pass with \"quotes\" and \\",
                                     "caf\xe9\xff\x01",
                                     std::string(1000, 'p'),
                                     "VP1:looks protected"};
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password.substr(0, 30));
        std::string stored = Protect(password);
        ASSERT_TRUE(IsProtectedSecret(stored.c_str()));
        // A short password such as "x" can turn up in Base64 by chance, so only longer ones are
        // searched for.
        if (password.size() >= 6) {
            EXPECT_EQ(stored.find(password), std::string::npos);
        }
        // 12-byte nonce, the ciphertext as long as the text, 16-byte tag.
        EXPECT_EQ(SealedBytes(stored), 12 + password.size() + 16);
        EXPECT_EQ(Unprotect(stored), password);
        // A new nonce every time: the same password never looks the same twice.
        EXPECT_NE(Protect(password), stored);
    }
    EXPECT_EQ(Events(), "");
}

TEST_F(SecretStoreTest, OldFormsAreReadAsTheyAre)
{
    for (const char* old : {"plainpass", "", "vp1:lower-case prefix is not ours", "VP1"})
        EXPECT_EQ(Unprotect(old), old);
    std::string stored = "x";
    EXPECT_TRUE(ProtectSecret("", &stored));
    EXPECT_EQ(stored, "");
    // Old forms need no key: none was made.
    EXPECT_FALSE(std::filesystem::exists(KeyPath()));
}

TEST_F(SecretStoreTest, KeyFileIsPrivateAndMadeOnce)
{
    std::filesystem::create_directories(Path("home/.config/Tolvane/Vantle"));
    // The folder exists beforehand with wider rights, so the 0700 below proves that an existing
    // folder is tightened too.
    chmod(Path("home/.config/Tolvane/Vantle").c_str(), 0755);
    std::string stored = Protect("secret");
    struct stat info;
    ASSERT_EQ(stat(KeyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(stat(Path("home/.config/Tolvane/Vantle").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::string key = ReadText(KeyPath());
    Protect("again");
    EXPECT_EQ(ReadText(KeyPath()), key);
    EXPECT_EQ(Unprotect(stored), "secret");
    // No temporary key file is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Path("home/.config/Tolvane/Vantle")))
        files += entry.path().filename().string().rfind("secret.key", 0) == 0;
    EXPECT_EQ(files, 1);
}

TEST_F(SecretStoreTest, DamagedOrForeignValuesAreRefusedAndLogged)
{
    std::string stored = Protect("secret");
    std::string flipped = stored;
    // Index 10 is past the prefix, and the swap always yields a different but valid Base64
    // character, so the text still decodes and only the changed bytes can give it away.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    // "secret" seals to 34 bytes, or 48 characters ending in "==". Cutting four characters drops
    // just the last byte, and the rest is still well-formed Base64. "VP1:AAAA" decodes to 3 bytes
    // where at least 28 are needed.
    const std::string damaged[] = {
        flipped,
        stored.substr(0, stored.size() - 4),  // the tag cut short
        "VP1:",
        "VP1:AAAA",                     // shorter than nonce and tag
        "VP1:" + std::string(60, '*'),  // not Base64
        stored + "=",                   // misplaced padding
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Unprotect(text, false), "");
    }
    EXPECT_NE(Events().find("Error:  Passwords: a protected password"), std::string::npos) << Events();

    // Another key (a new installation): the old value cannot be read.
    std::filesystem::remove(KeyPath());
    EXPECT_EQ(Unprotect(stored, false), "");
    // The refused read has itself made a new key, since the old file was gone.
    EXPECT_TRUE(std::filesystem::exists(KeyPath()));
    EXPECT_EQ(Events().find("secret"), std::string::npos) << "a password reached the log";
}

TEST_F(SecretStoreTest, WithoutAUsableKeyNothingIsStored)
{
    std::string stored = Protect("secret");
    // The cases reuse these bytes, so a refusal comes from the file's rights, size or kind and not
    // from a foreign key.
    std::string key = ReadText(KeyPath());

    const struct
    {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"readable by others",
         [&] {
             WriteText(KeyPath(), key);
             chmod(KeyPath().c_str(), 0644);
         }},
        {"wrong size", [&] { WriteText(KeyPath(), key + "x"); }},
        {"symbolic link",
         [&] {
             WriteText(Path("elsewhere.key"), key);
             chmod(Path("elsewhere.key").c_str(), 0600);
             std::filesystem::create_symlink(Path("elsewhere.key"), KeyPath());
         }},
        {"a folder", [&] { std::filesystem::create_directory(KeyPath()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove deletes a link itself, not its target, and also an empty folder, so it clears
        // whatever the case before left.
        std::filesystem::remove(KeyPath());
        c.spoil();
        std::string out = "untouched";
        EXPECT_FALSE(ProtectSecret("secret", &out));
        EXPECT_EQ(out, "");
        EXPECT_EQ(Unprotect(stored, false), "");
        // The doubtful file is never replaced: it may be the only key there is.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(KeyPath())));
    }
    EXPECT_NE(Events().find("Error:  Passwords: the key file"), std::string::npos) << Events();

    // No configuration folder can be made at all.
    WriteText(Path("not-a-folder"), "x");
    SetVariable("XDG_CONFIG_HOME", Path("not-a-folder").c_str());
    std::string out = "untouched";
    EXPECT_FALSE(ProtectSecret("secret", &out));
    EXPECT_EQ(out, "");
    // The newline matters: the key file's own name also begins with this word, and events about
    // that file are in the ring.
    EXPECT_EQ(Events().find("secret\n"), std::string::npos);
}

// Two processes protecting their first password at once make one key
// between them, and each can read what the other stored.
TEST_F(SecretStoreTest, TwoProcessesAgreeOnOneKey)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(KeyPath());
        // The pipe is a starting gate: nothing is written to it, and read returns 0 once every
        // copy of the write end is closed.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t children[2];
        for (int p = 0; p < 2; ++p) {
            children[p] = fork();
            ASSERT_GE(children[p], 0);
            if (children[p] == 0) {
                // A child that kept its own copy of the write end open would wait for ever.
                close(ready[1]);
                char go;
                if (read(ready[0], &go, 1) < 0)
                    _exit(3);
                std::string stored;
                if (!ProtectSecret(p == 0 ? "first" : "second", &stored))
                    _exit(1);
                WriteText(Path("stored" + std::to_string(p)), stored);
                // _exit skips destructors and exit handlers, so the fixture's cleanup runs in the
                // parent alone.
                _exit(0);
            }
        }
        close(ready[0]);
        close(ready[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // Both texts open with the one key left in the file, so neither child sealed with a key
        // that was then replaced.
        EXPECT_EQ(Unprotect(ReadText(Path("stored0"))), "first");
        EXPECT_EQ(Unprotect(ReadText(Path("stored1"))), "second");
    }
}

}  // namespace
