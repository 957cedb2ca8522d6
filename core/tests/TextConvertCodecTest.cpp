// Base64, the null-byte escape and UTF-8 narrowing checked against encoders
// no one here wrote: OpenSSL's block coder, coreutils' base64 and glibc's
// iconv program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/TextConvert.h"
#include "core/memalloc.h"
#include "core/tests/OutsideTools.h"

extern char** environ;

namespace {

std::vector<unsigned char> RandomBytes(std::mt19937& random, size_t length)
{
    std::vector<unsigned char> data(length);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(random());
    return data;
}

std::string Encode(const std::vector<unsigned char>& data)
{
    std::vector<char> out(4 * ((data.size() + 2) / 3) + 5);
    const int n = Base64Encode(data.data(), data.size(), out.data(), static_cast<int>(out.size()));
    return std::string(out.data(), static_cast<size_t>(n));
}

TEST(TextConvertCodec, Base64AgreesWithOpenSsl)
{
    std::mt19937 random(1149);
    for (size_t length = 0; length < 600; length += 1 + length / 8) {
        for (int round = 0; round < 4; ++round) {
            const std::vector<unsigned char> data = RandomBytes(random, length);
            const std::string ours = Encode(data);

            std::vector<unsigned char> reference(4 * ((length + 2) / 3) + 1);
            const int referenceLength = EVP_EncodeBlock(reference.data(), data.data(), static_cast<int>(length));
            ASSERT_EQ(ours, std::string(reinterpret_cast<char*>(reference.data()), referenceLength)) << length;

            // Ours decodes OpenSSL's text back to the data.
            std::vector<unsigned char> back(length + 5);
            ASSERT_EQ(Base64Decode(ours.c_str(), back.data(), static_cast<int>(back.size())), static_cast<int>(length));
            ASSERT_TRUE(std::equal(data.begin(), data.end(), back.begin())) << length;

            // OpenSSL decodes ours; it keeps the padding's zero bytes in its count.
            std::vector<unsigned char> openssl(ours.size() / 4 * 3 + 1);
            const int decoded = EVP_DecodeBlock(openssl.data(), reinterpret_cast<const unsigned char*>(ours.data()),
                                                static_cast<int>(ours.size()));
            ASSERT_EQ(decoded, static_cast<int>((length + 2) / 3 * 3));
            ASSERT_TRUE(std::equal(data.begin(), data.end(), openssl.begin())) << length;
        }
    }
}

TEST(TextConvertCodec, NullEncodeRoundTripsRandomBinary)
{
    std::mt19937 random(2149);
    for (int round = 0; round < 3000; ++round) {
        const size_t length = random() % 300;
        std::vector<unsigned char> data = RandomBytes(random, length);
        // Weight the two escaped bytes so runs of them and pairs like
        // 0x80 0x00 turn up often.
        for (unsigned char& b : data)
            if (random() % 3 == 0)
                b = random() % 2 ? 0x00 : 0x80;
        char* encoded = NullEncode(data.data(), data.size());
        const size_t encodedLength = std::strlen(encoded);
        size_t escapes = 0;
        for (unsigned char b : data)
            escapes += (b == 0x00 || b == 0x80);
        ASSERT_EQ(encodedLength, length + escapes);
        ASSERT_EQ(NullDecode(encoded), length);
        ASSERT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<unsigned char*>(encoded)));
        memfree(encoded);
    }
}

// Runs a program with its standard input from a file and returns its
// standard output, or "<failed>" when it does not end with status 0.
std::string RunTool(const std::vector<std::string>& args, const std::string& inputPath)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "<failed>";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (spawned != 0)
        return "<failed>";
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : "<failed>";
}

class TextConvertTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/textconvXXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        for (const std::string& f : m_files)
            unlink(f.c_str());
        rmdir(m_folder.c_str());
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        m_files.push_back(path);
        return path;
    }

    std::string m_folder;
    std::vector<std::string> m_files;
};

TEST_F(TextConvertTools, Base64AgreesWithTheBase64Program)
{
    REQUIRE_TOOL("base64");
    std::mt19937 random(3149);
    for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 1000u, 4097u}) {
        const std::vector<unsigned char> data = RandomBytes(random, length);
        const std::string bytes(data.begin(), data.end());
        const std::string ours = Encode(data);
        const std::string plainPath = WriteFile("plain" + std::to_string(length), bytes);
        EXPECT_EQ(RunTool({"base64", "-w0"}, plainPath), ours) << length;
        const std::string encodedPath = WriteFile("encoded" + std::to_string(length), ours);
        EXPECT_EQ(RunTool({"base64", "-d"}, encodedPath), bytes) << length;
    }
}

// Appends the UTF-8 form of a code point below 0x800.
void AppendUtf8(std::string& text, unsigned code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

TEST_F(TextConvertTools, Utf8ToAnsiAgreesWithIconv)
{
    REQUIRE_TOOL("iconv");
    std::mt19937 random(4149);
    std::vector<std::string> texts;
    std::string all;
    for (unsigned code = 1; code < 256; ++code)
        AppendUtf8(all, code);
    texts.push_back(all);
    for (int round = 0; round < 20; ++round) {
        std::string text;
        const size_t length = random() % 400;
        for (size_t k = 0; k < length; ++k)
            AppendUtf8(text, 1 + random() % 255);
        texts.push_back(text);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string path = WriteFile("utf8-" + std::to_string(i), texts[i]);
        const std::string reference = RunTool({"iconv", "-f", "UTF-8", "-t", "ISO-8859-1"}, path);
        std::vector<char> out(texts[i].size() + 1);
        const int n = Utf8ToAnsi(texts[i].c_str(), out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), reference) << i;
    }
}

TEST_F(TextConvertTools, Windows1252ToUtf8AgreesWithIconv)
{
    REQUIRE_TOOL("iconv");
    // Every byte the code page defines, alone and in random texts; iconv
    // refuses the five undefined ones, which the table test covers.
    auto defined = [](unsigned byte) {
        return byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D;
    };
    std::mt19937 random(1252);
    std::vector<std::string> texts;
    std::string all;
    for (unsigned byte = 1; byte < 256; ++byte)
        if (defined(byte))
            all += static_cast<char>(byte);
    texts.push_back(all);
    for (int round = 0; round < 20; ++round) {
        std::string text;
        const size_t length = random() % 400;
        while (text.size() < length) {
            const unsigned byte = 1 + random() % 255;
            if (defined(byte))
                text += static_cast<char>(byte);
        }
        texts.push_back(text);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string path = WriteFile("cp1252-" + std::to_string(i), texts[i]);
        const std::string reference = RunTool({"iconv", "-f", "WINDOWS-1252", "-t", "UTF-8"}, path);
        std::vector<char> out(texts[i].size() * 3 + 1);
        const int n = Windows1252ToUtf8(texts[i].c_str(), out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), reference) << i;
        EXPECT_TRUE(IsValidUtf8(out.data(), static_cast<size_t>(n))) << i;
    }
}

}  // namespace
