#pragma once
// Helpers of the message decoder's tests: a temporary data folder with one group,
// articles built in memory, decoding them and reading back the text and files.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/IgBase.h"
#include "core/memalloc.h"
#include "core/tests/TempFolderFixture.h"
#include "decoding/Crc32.h"
#include "decoding/DecodeMessage.h"
#include "decoding/DecoderHooks.h"
#include "storage/Message.h"

namespace decodetest {

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Sha1Hex(const std::string& bytes)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    char hex[41];
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// Random bytes; with escapes, weighted towards the bytes yEnc must escape.
inline std::string RandomBytes(size_t n, uint32_t seed, bool escapeHeavy = false)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    static const unsigned char kCritical[] = {0xD6, 0xE0, 0xE3, 0x13, 0x04, 0xF6, 0x00, 0x0A, 0x0D, 0x3D};
    for (size_t i = 0; i < n; ++i) {
        if (escapeHeavy && rng() % 2 == 0)
            s[i] = static_cast<char>(kCritical[rng() % sizeof kCritical]);
        else
            s[i] = static_cast<char>(rng() & 0xFF);
    }
    return s;
}

// The standard output of a shell command; a failing command fails the test.
inline std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(0, pclose(pipe)) << command;
    return out;
}

inline bool HasTool(const char* path) { return access(path, X_OK) == 0; }

// uuenview's yEnc parts of 200 lines (its smallest split) of folder/name, read
// back one after the other in part order. uuenview splits only into files, so
// the parts go to a folder of their own beside the input.
inline std::string UuenviewYencParts(const std::string& folder, const std::string& name)
{
    const std::string parts = folder + "/parts-" + name;
    std::filesystem::remove_all(parts);
    std::filesystem::create_directories(parts);
    Capture("cd '" + folder + "' && uuenview -y -200 -od '" + parts + "' '" + name + "' 2>&1");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(parts))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::string out;
    for (const std::string& file : files)
        out += ReadAll(file);
    return out;
}

// Runs a command (an argument vector joined by the caller, arguments quoted by
// the test) and gives its exit status.
inline int Run(const std::string& command) { return std::system(command.c_str()); }

struct Decoded
{
    Message* result = nullptr;
    std::string text;
    ~Decoded()
    {
        if (result)
            MessageRelease(result);
    }
};

class DecoderTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        UseDataFolder("data");
        std::filesystem::create_directories(Path("data"));
        group.number = 7;
        group.kind = kIgSubscribed;
        InstallDecoderHooks(nullptr);
        ResetCreateFailureNotice();
    }
    void TearDown() override
    {
        InstallDecoderHooks(nullptr);
        TempFolderFixture::TearDown();
    }

    std::string FilesFolder() const { return Path("data") + "/Projects/7/Files"; }
    std::string FilePath(const std::string& name) const { return FilesFolder() + "/" + name; }

    static Message* MakeArticle(const std::string& text, const std::string& subject = "")
    {
        Message* m = MessageGet(1);
        if (!subject.empty())
            m->SetSubject(subject.c_str());
        m->Append(text.data(), static_cast<int64_t>(text.size()));
        m->EndWrite();
        return m;
    }

    // Decodes text as an article of the fixture's group; the source is released.
    void Decode(const std::string& text, Decoded* out, uint32_t checkDuplicates = 1, int wholeFile = 0,
                const std::string& subject = "")
    {
        Message* source = MakeArticle(text, subject);
        out->result = DecodeMessage(source, &group, checkDuplicates, wholeFile);
        MessageRelease(source);
        if (out->result != nullptr) {
            char* body = out->result->GetText(0);
            out->text = body ? body : "";
            memfree(body);
        }
    }

    // Names of the files in the files folder (recursively, relative).
    std::vector<std::string> ListFiles() const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(Path(""), ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_regular_file() || it->is_symlink())
                names.push_back(std::filesystem::relative(it->path(), Path("")).string());
        return names;
    }

    IgBase group;
};

inline std::string Marker(const std::string& name, const char* number)
{
    return "<< Attached file: " + name + " (" + number + " bytes) >>";
}

inline std::string WithCommas(int64_t n)
{
    std::string digits = std::to_string(n);
    std::string out;
    int count = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (count > 0 && count % 3 == 0)
            out.insert(out.begin(), ',');
        out.insert(out.begin(), *it);
        ++count;
    }
    return out;
}

// yEnc data lines of at most width characters (an escape may make one longer by 1).
inline std::string YencLines(const std::string& bytes, size_t width = 128)
{
    std::string out;
    size_t column = 0;
    for (unsigned char c : bytes) {
        unsigned char e = static_cast<unsigned char>(c + 42);
        if (e == 0 || e == '\n' || e == '\r' || e == '=') {
            out += '=';
            e = static_cast<unsigned char>(e + 64);
            ++column;
        }
        out += static_cast<char>(e);
        if (++column >= width) {
            out += "\r\n";
            column = 0;
        }
    }
    if (column > 0 || out.empty())
        out += "\r\n";
    return out;
}

inline std::string YencArticle(const std::string& name, const std::string& bytes, const char* crcOverride = nullptr,
                               const std::string& subject = "test")
{
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", Crc32Update(0, bytes.data(), bytes.size()));
    return "Subject: " + subject + "\r\n\r\n=ybegin line=128 size=" + std::to_string(bytes.size()) + " name=" + name +
           "\r\n" + YencLines(bytes) + "=yend size=" + std::to_string(bytes.size()) +
           " crc32=" + (crcOverride ? crcOverride : crc) + "\r\n";
}

// macutils writes its own banner and a blank line; the article puts its ':'
// lines under the banner the decoder knows.
inline std::string BinHexArticle(const std::string& head, const std::string& encoded)
{
    const size_t colon = encoded.find("\n:");
    return head + "(This file must be converted with BinHex 4.0)\r\n" +
           (colon == std::string::npos ? encoded : encoded.substr(colon + 1));
}

inline std::string UuArticle(const std::string& name, const std::string& bytes, const std::string& indent = "")
{
    std::string out = "Subject: uu\r\n\r\n" + indent + "begin 644 " + name + "\r\n";
    for (size_t at = 0; at < bytes.size(); at += 45) {
        size_t n = std::min<size_t>(45, bytes.size() - at);
        std::string line(1, static_cast<char>(32 + n));
        for (size_t i = 0; i < n; i += 3) {
            uint32_t v = 0;
            for (size_t k = 0; k < 3; ++k)
                v = v << 8 | (at + i + k < bytes.size() ? static_cast<uint8_t>(bytes[at + i + k]) : 0u);
            for (int s = 18; s >= 0; s -= 6) {
                uint32_t c = (v >> s) & 63;
                line += static_cast<char>(c ? c + 32 : '`');
            }
        }
        out += indent + line + "\r\n";
    }
    return out + indent + "`\r\n" + indent + "end\r\n";
}

}  // namespace decodetest
