#pragma once
// What the join tests of the list and its window share: whole files read
// and written as bytes, stored messages that hold a file of the group's files
// folder, and whether a record is still in the group's base.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "interest/igclass.h"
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
