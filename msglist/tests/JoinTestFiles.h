#pragma once
// What the join tests of the list and its window share: whole files read
// and written as bytes, section contents, a join window that records what
// the join shows, the list's core over a group of sections to join, stored
// messages that hold a file of the group's files folder, and whether a
// record is still in the group's base.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/tests/ListFixture.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace join_test {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// n bytes of every value, different for each seed.
inline std::string Bytes(size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

// Records the join's boxes, its missing-parts question and its progress;
// the boxes and the question answer OK unless answerOk is false. onProgress
// runs at each step of the copy, between one section file and the next
// (on the join's worker).
class RecordingJoinWindow : public ListCore::JoinWindow
{
public:
    struct Shown
    {
        std::string text;
        std::string title;
        BoxKind kind;
    };
    bool Box(const char* text, const char* title, BoxKind kind, bool) override
    {
        boxes.push_back({text, title, kind});
        return answerOk;
    }
    bool AskMissingParts(int mode, const char* heading, Md* const* entries, int highest) override
    {
        missingHeading = heading;
        for (int i = 0; i <= highest; ++i)
            if (mode != 0 && entries[i] != nullptr && (entries[i]->flags & 0x2) != 0) {
                char subject[kMdSubjectSize];
                missingParts.push_back(entries[i]->GetSubject(subject, false));
            }
        return answerOk;
    }
    void BeginProgress(Progress kind, int range, const char*) override
    {
        progress.push_back(kind);
        ranges.push_back(range);
    }
    void SetProgress(int position) override
    {
        lastPosition = position;
        if (onProgress)
            onProgress(position);
    }
    void SetProgressText(const char*) override {}
    void EndProgress() override { ++ended; }

    bool answerOk = true;
    std::vector<Shown> boxes;
    std::string missingHeading;
    std::vector<std::string> missingParts;
    std::vector<Progress> progress;
    std::vector<int> ranges;
    int lastPosition = 0;
    int ended = 0;
    std::function<void(int)> onProgress;
};

// The list's core over the group of sections a test shows (m_group, its
// section records and their file contents in join order), and the window
// the joins report to.
class JoinFixture : public list_test::ListFixture
{
protected:
    std::string FilesFolder() const
    {
        char folder[kPathSize];
        EXPECT_TRUE(m_group->MakeFilesFolder(folder, -1));
        return folder;
    }

    // Joins the sections of m_records, in that order, checked with the PAR2
    // files parNames of the files folder; the new record or 0.
    int32_t Join(const char* defaultName, bool deleteSections, const std::vector<std::string>& parNames = {})
    {
        std::vector<Md*> sections;
        for (int32_t record : m_records)
            sections.push_back(m_core->GetRowMd(m_core->FindRow(record)));
        return m_core->ConcatFiles(ui, defaultName, static_cast<int>(sections.size()), sections.data(), parNames.data(),
                                   static_cast<int>(parNames.size()), deleteSections, false);
    }

    // The names in the group's files folder.
    std::set<std::string> FolderNames() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(FilesFolder()))
            names.insert(entry.path().filename().string());
        return names;
    }

    RecordingJoinWindow ui;
    igclass* m_group = nullptr;
    std::vector<int32_t> m_records;
    std::vector<std::string> m_pieces;
};

// A message of group from Ann holding the file folder + name (which exists):
// its body is intro and the file's line.
inline int32_t StoreFileMessage(igclass* group, const std::string& folder, const std::string& name,
                                const std::string& subject, const char* intro, uint32_t flags, double date)
{
    const std::string path = folder + name;
    Message* m = MessageGet(0);
    m->SetSubject(subject.c_str());
    m->SetFrom("Ann <ann@example.com>");
    m->SetMessageId(("<" + name + "@test>").c_str());
    m->SetDate(date);
    m->SetFlags(flags);
    m->AppendString((std::string(intro) + "\r\n<< Attached file: " + name + " >>\r\n").c_str());
    m->AddAttachedFile(path.c_str(), static_cast<double>(std::filesystem::file_size(path)));
    m->EndWrite();
    const int32_t record = group->AddMessage(m, true);
    MessageRelease(m);
    EXPECT_NE(record, 0);
    return record;
}

// Whether record is still in group's message base.
inline bool RecordExists(igclass* group, int32_t record)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    base->MbLock("test");
    const bool found = base->ReadRecord(record);
    base->MbUnlock();
    return found;
}

}  // namespace join_test
