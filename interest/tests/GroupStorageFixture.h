#pragma once
// Groups with real folders and message bases for the tests of stored files,
// messages and the deletion queue: listed groups, messages with files stored
// the way the message-processing worker stores them, a small newsgroup table
// and helpers that read the files under the temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/memalloc.h"
#include "interest/GroupStorage.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/TransferHooks.h"

namespace ig_test {

// Newsgroups 1..3 have names; any other number is not in the table.
class NewsgroupNames : public TransferHooks
{
public:
    bool GetNewsgroupName(int id, char* out, int size) override
    {
        static const std::map<int, std::string> names = {
            {1, "alt.binaries.pictures"}, {2, "alt.binaries.test"}, {3, "../../escape"}};
        const auto found = names.find(id);
        if (found == names.end())
            return false;
        std::snprintf(out, static_cast<size_t>(size), "%s", found->second.c_str());
        return true;
    }
};

class StorageFixture : public IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        InstallTransferHooks(&m_names);
    }
    void TearDown() override
    {
        igDeleteAll();
        InstallTransferHooks(nullptr);
        IgFixture::TearDown();
    }

    // A listed interest group with its folder and base.
    igclass* NewGroup(const char* name)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        EXPECT_TRUE(group->CreateFolder());
        igclass* listed = igInsert(std::move(group));
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        return listed;
    }

    // Stores files into group's folder for (sub, newsgroup) as the decoder
    // does and stores a new message listing them. The record address.
    int32_t StoreWithFiles(igclass* group, const std::vector<std::pair<std::string, std::string>>& files,
                           const std::string& sub = "", int newsgroup = -1, const char* subject = "files")
    {
        Message* message = MessageGet(newsgroup > 0 ? newsgroup : 0);
        message->SetSubject(subject);
        message->SetFrom("Ann <ann@example.com>");
        message->SetFlags(0x1);
        if (!sub.empty())
            message->SetSubFolder(sub.c_str());
        message->AppendString("Body text\r\n");
        for (const auto& [name, content] : files) {
            char folder[kPathSize];
            EXPECT_TRUE(group->MakeFilesSubfolder(sub.c_str(), folder, newsgroup)) << folder;
            const std::string path = std::string(folder) + name;
            config_test::WriteBytes(path, std::vector<unsigned char>(content.begin(), content.end()));
            message->AddAttachedFile(path.c_str(), static_cast<double>(content.size()));
        }
        message->EndWrite();
        const int32_t record = group->AddMessage(message, true);
        MessageRelease(message);
        EXPECT_NE(record, 0);
        return record;
    }

    // The names a record lists now; empty when it is gone.
    static std::vector<std::string> Listed(igclass* group, int32_t record)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        std::vector<std::string> names;
        if (base->ReadRecord(record)) {
            char* list = base->GetFileNames(group);
            names = SplitFileList(list);
            memfree(list);
        }
        base->MbUnlock();
        return names;
    }

    static bool RecordExists(igclass* group, int32_t record)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        const bool found = base->ReadRecord(record);
        base->MbUnlock();
        return found;
    }

    std::string Temp() const { return std::filesystem::path(m_data).parent_path().string(); }
    std::string GroupFolder(const igclass* group) const
    {
        char folder[kPathSize];
        group->GetFolder(folder, sizeof folder);
        return folder;
    }

    // Every regular file under the temporary folder, relative to it.
    std::vector<std::string> FilesUnderTemp() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Temp()))
            if (entry.is_regular_file())
                files.push_back(std::filesystem::relative(entry.path(), Temp()).string());
        return files;
    }

    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    NewsgroupNames m_names;
};

}  // namespace ig_test
