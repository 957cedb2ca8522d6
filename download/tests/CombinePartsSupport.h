#pragma once
// What the combine tests share: seeded random bytes cut by uuenview into yEnc
// parts, each part stored as a message of a group (body present), a stored
// multipart head listing part records, and the head's request built and
// linked as if every part had been queued.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "download/GroupDownloads.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace combine_test {

// size random bytes from the generator seeded with seed.
inline std::string SeededBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

// bytes written to work/"data.bin" (work is made) and cut by uuenview
// (encoding "-y" yEnc, "-u" UU) into parts of lines lines: the part files in
// order.
inline std::vector<std::string> EncodeParts(const std::string& work, const std::string& bytes, int lines,
                                            const std::string& encoding = "-y")
{
    std::filesystem::create_directories(work);
    std::ofstream(work + "/data.bin", std::ios::binary) << bytes;
    const std::string command =
        "cd '" + work + "' && uuenview " + encoding + " -" + std::to_string(lines) + " -o data.bin >/dev/null 2>&1";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::vector<std::string> files;
    for (int n = 1; std::filesystem::exists(work + "/data.00" + std::to_string(n)); ++n)
        files.push_back(work + "/data.00" + std::to_string(n));
    return files;
}

// Each part file stored as a new message of group: subject "\"data.bin\"
// yEnc (i/n)" (encodingWord in place of "yEnc "), the poster's From, messageId(index from 0) and, when date is
// not 0, that date; its article is the part under those two header lines.
// The records in part order.
inline std::vector<int32_t> StoreParts(igclass* group, const std::vector<std::string>& files,
                                       const std::function<std::string(size_t)>& messageId, double date = 0,
                                       const std::string& encodingWord = "yEnc ")
{
    std::vector<int32_t> records;
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string subject =
            "\"data.bin\" " + encodingWord + "(" + std::to_string(i + 1) + "/" + std::to_string(files.size()) + ")";
        Message* part = MessageGet(group->number);
        part->SetSubject(subject.c_str());
        part->SetFrom("Poster <poster@example.com>");
        part->SetMessageId(messageId(i).c_str());
        if (date != 0)
            part->SetDate(date);
        part->SetFlags(kMsgNew);
        std::string article = "Subject: " + subject + "\r\nFrom: Poster <poster@example.com>\r\n\r\n";
        std::ifstream file(files[i], std::ios::binary);
        std::istringstream in(std::string(std::istreambuf_iterator<char>(file), {}));
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) {
            article += line + "\r\n";
            ++lines;
        }
        part->AppendString(article.c_str());
        part->SetLines(lines);
        part->EndWrite();
        base->MbLock("test");
        EXPECT_TRUE(base->AddMessage(part, false));
        base->MbUnlock();
        records.push_back(part->GetRecord());
        MessageRelease(part);
    }
    return records;
}

// What a stored head says of its file and of every part it lists.
struct HeadSpec
{
    std::string name = "data.bin";
    uint32_t status = kMsgNew;
    int32_t lines = 1000;
    double date = 1;
    bool yenc = true;  // the subject names yEnc
};

// A stored head of group, subject "\"name\" yEnc", listing records as parts
// 1, 2, ... (new). The head's record.
inline int32_t StoreHead(igclass* group, const std::vector<int32_t>& records, const HeadSpec& spec = {})
{
    Mph* head = Mph::CreateTemporary();
    head->group = group;
    EXPECT_TRUE(head->AllocParts(static_cast<int>(records.size())));
    head->SetSubject(("\"" + spec.name + "\"" + (spec.yenc ? " yEnc" : "")).c_str());
    head->SetSender("Poster <poster@example.com>");
    for (size_t i = 0; i < records.size(); ++i) {
        Mpe* entry = head->TouchEntry(static_cast<int>(i + 1));
        entry->record = records[i];
        entry->status = spec.status;
        entry->lines = spec.lines;
        entry->date = spec.date;
        entry->flags = kMpeNew;
    }
    head->flags |= kMphChanged;
    EXPECT_EQ(1, head->Store(nullptr));
    const int32_t record = head->headRecord;
    Mph::Free(head);
    return record;
}

// group's request for head, complete, every part marked queued (header
// only), linked into the request lists: as if every part had been queued.
// Null (a failure noted) when none was built.
inline MultipartRequest* LinkWholeRequest(igclass* group, int32_t head, bool statusWanted)
{
    MultipartRequest* list = nullptr;
    MultipartRequest* request = BuildMultipartRequest(group, nullptr, head, nullptr, 0, 0, &list);
    EXPECT_NE(nullptr, request);
    if (request == nullptr)
        return nullptr;
    request->listNext = nullptr;
    request->complete = true;
    request->statusWanted = statusWanted;
    for (int i = 1; i <= request->GetLastIndex(); ++i)
        request->Part(i).status |= kMsgQueued | kMsgHeaderOnly;
    LinkMultipartRequest(request, true);
    return request;
}

}  // namespace combine_test
