#pragma once
// A fresh data folder, registry and configuration for the group model's
// tests, with known id counters and an empty group list before and after
// each test. Helpers read hexadecimal fixtures, the start-up log's texts and
// the groups now listed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/StartupLog.h"
#include "core/i4id.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "transfer/tests/ConfigFixture.h"

namespace ig_test {

using config_test::ReadBytes;
using config_test::WriteBytes;

// Hexadecimal byte pairs; '#' starts a comment that runs to the line's end.
inline std::vector<unsigned char> ParseHex(const std::string& text)
{
    std::vector<unsigned char> bytes;
    std::istringstream in(text);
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

inline std::vector<unsigned char> ReadHexFixture(const char* name)
{
    return ParseHex(config_test::ReadText(std::string(VANTLE_SOURCE_DIR) + "/interest/tests/data/" + name));
}

inline std::string Hex(const std::vector<unsigned char>& bytes)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x%s", bytes[i], (i + 1) % 16 == 0 ? "\n" : " ");
        text += pair;
    }
    return text;
}

// One TIO record: tag and length as base-128 numbers, then the value.
inline void PutRecord(std::vector<unsigned char>& out, uint32_t tag, const std::vector<unsigned char>& value)
{
    for (uint32_t n : {tag, static_cast<uint32_t>(value.size())}) {
        do {
            unsigned char b = n & 0x7F;
            n >>= 7;
            out.push_back(n != 0 ? (b | 0x80) : b);
        } while (n != 0);
    }
    out.insert(out.end(), value.begin(), value.end());
}

inline std::vector<unsigned char> Text(const std::string& text) { return {text.begin(), text.end()}; }

// Little-endian integer value of the fewest bytes (at least one).
inline std::vector<unsigned char> Int(uint64_t value)
{
    std::vector<unsigned char> bytes;
    do {
        bytes.push_back(static_cast<unsigned char>(value));
        value >>= 8;
    } while (value != 0);
    return bytes;
}

// A list file entry: project number and own folder, ended by the end byte.
inline std::vector<unsigned char> ListEntry(int number, const std::string& folder)
{
    std::vector<unsigned char> entry;
    PutRecord(entry, 10, Int(static_cast<uint32_t>(number)));
    PutRecord(entry, 11, Text(folder));
    entry.push_back(0);
    return entry;
}

inline std::vector<unsigned char> ListFile(const std::vector<std::pair<int, std::string>>& groups)
{
    std::vector<unsigned char> file;
    PutRecord(file, 10, Int(groups.size()));
    for (size_t i = 0; i < groups.size(); ++i)
        PutRecord(file, 100 + static_cast<uint32_t>(i), ListEntry(groups[i].first, groups[i].second));
    file.push_back(0);
    return file;
}

class IgFixture : public config_test::ConfigFixture
{
protected:
    // The newsgroup-id counter: numbers above it name no newsgroup.
    static constexpr int kHighestNewsgroup = 1000;
    // The next group number drawn is one above this.
    static constexpr int kGroupCounter = 100;

    void SetUp() override
    {
        ConfigFixture::SetUp();
        if (HasFatalFailure())
            return;
        UseDataFolder("data");
        igDeleteAll();
        ResetGroupListsRead();
        g_i4id.Set(0, kHighestNewsgroup);
        g_i4id.Set(1, kGroupCounter);
        std::filesystem::create_directories(m_data + "/Projects");
    }

    void TearDown() override
    {
        igDeleteAll();
        ResetGroupListsRead();
        ScannedNewsgroups.Publish(Bitvec());
        ConfigFixture::TearDown();
    }

    std::string ProjectFolder(int number) const { return m_data + "/Projects/" + std::to_string(number); }
    std::string ProjectTio(int number) const { return ProjectFolder(number) + "/Project.tio"; }

    // The start-up log's texts, without their time stamps.
    std::vector<std::string> StartupLines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_data + "/Startup.log");
        std::string line;
        while (std::getline(in, line)) {
            const size_t text = line.find("  ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
        }
        return lines;
    }
    void ClearStartupLog() const { std::filesystem::remove(m_data + "/Startup.log"); }

    // Project numbers of the groups listed now, in list order.
    static std::vector<int> ListedNumbers()
    {
        std::vector<int> numbers;
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
            numbers.push_back(group->number);
        return numbers;
    }

    // Writes a project file for a new group of that number and kind.
    void MakeProject(int number, int kind = kIgInterest, const std::string& home = "", int server = 0,
                     int newsgroup = 0)
    {
        igclass group(number);
        group.kind = kind;
        group.serverId = server;
        group.newsgroupIndex = newsgroup;
        if (!home.empty())
            group.SetHomeFolder(home.c_str());
        ASSERT_EQ(igCommit(&group), 1);
    }
};

}  // namespace ig_test
