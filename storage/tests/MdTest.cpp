#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/tests/MsgBaseFixture.h"

namespace {

std::vector<std::string> Fields(const char* row)
{
    std::vector<std::string> fields;
    std::string text = row != nullptr ? row : "";
    size_t start = 0;
    for (;;) {
        const size_t tab = text.find('\t', start);
        fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

class MdLoad : public MsgBaseFixture
{
protected:
    int32_t Store(const char* subject, const char* from, int lines, const std::vector<const char*>& files = {})
    {
        Message* m = MakeMessage(subject, nullptr);
        m->SetFrom(from);
        m->SetLines(lines);
        m->SetNewsgroupName("alt.binaries.test");
        for (const char* f : files)
            m->AddAttachedFile(f, 1);
        EXPECT_TRUE(m_base->AddMessage(m, false));
        const int32_t address = m->GetRecord();
        MessageRelease(m);
        return address;
    }
};

TEST_F(MdLoad, RowFieldsFromTheRecord)
{
    struct Case
    {
        const char* subject;
        const char* from;
        int lines;
        const char* size;
        const char* linesField;
    };
    const Case cases[] = {
        {"file.rar yEnc (1/3)", "a@b", 100, "13000", "100"},
        {"file.rar (1/3)", "a@b", 100, "4500", "100"},
        {"no lines", "a@b", 0, "0", ""},
        {"negative lines", "a@b", -2, "-90", ""},
        // Separators inside Subject or From would shift every column.
        {"tab\there\rand\nhere", "Jo\t<jo@x>", 2, "90", "2"},
    };
    MdList list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        const int32_t address = Store(c.subject, c.from, c.lines);
        Md* md = MdGet(&list);
        ASSERT_EQ(1, md->Load(m_base.get(), address, &m_group));
        const std::vector<std::string> fields = Fields(md->rowText);
        ASSERT_EQ(5u, fields.size());
        std::string subject = c.subject;
        std::string from = c.from;
        for (std::string* s : {&subject, &from})
            for (char& ch : *s)
                if (ch == '\t' || ch == '\r' || ch == '\n')
                    ch = ' ';
        EXPECT_EQ(subject, fields[0]);
        EXPECT_EQ(c.size, fields[1]);
        EXPECT_EQ(c.linesField, fields[2]);
        EXPECT_EQ(from, fields[3]);
        char buffer[600];
        EXPECT_EQ(from, md->GetFrom(buffer, sizeof buffer));
        EXPECT_EQ(subject, md->GetSubject(buffer, false));

        md->SetCountField(12345);
        const std::vector<std::string> edited = Fields(md->rowText);
        ASSERT_EQ(5u, edited.size());
        EXPECT_EQ("12345", edited[1]);
        EXPECT_EQ(fields[0], edited[0]);
        EXPECT_EQ(fields[2], edited[2]);
        EXPECT_EQ(fields[3], edited[3]);
        EXPECT_EQ(fields[4], edited[4]);
        EXPECT_EQ(address, md->record);
        EXPECT_EQ(m_base->GetAccNum(address), md->accNum);
        MdRelease(md);
    }
    EXPECT_GT(list.GetArenaBytes(), 0u);
}

TEST_F(MdLoad, SavedFileTypesAndCount)
{
    const int32_t address = Store("set", "a@b", 10, {"/d/a.jpg", "/d/b.JPG", "/d/c.rar.002"});
    Md* md = MdGet(nullptr);
    ASSERT_EQ(1, md->Load(m_base.get(), address, &m_group));
    EXPECT_EQ(3, md->savedFiles);
    EXPECT_STREQ("jpg rar", md->fileTypes);
    EXPECT_NE(0u, md->flags & kMbSavedFiles);
    EXPECT_STREQ("<id@example.org>", md->messageId);
    EXPECT_EQ(255, md->tag21);
    MdRelease(md);
}

TEST_F(MdLoad, UnreadableRecordIsNotListed)
{
    Md* md = MdGet(nullptr);
    md->record = 99;
    EXPECT_EQ(0, md->Load(m_base.get(), 12345, &m_group));
    EXPECT_EQ(0, md->record);
    EXPECT_EQ(0, md->Load(m_base.get(), 0, &m_group));
    MdRelease(md);
}

TEST_F(MdLoad, SearchResultsShowTheNewsgroup)
{
    m_group.kind = kIgTextResults;
    const int32_t address = Store("found", "a@b", 10);
    Md* md = MdGet(nullptr);
    ASSERT_EQ(1, md->Load(m_base.get(), address, &m_group));
    EXPECT_NE(0u, md->listFlags & kMdNewsgroupField);
    EXPECT_EQ("alt.binaries.test", Fields(md->rowText)[1]);
    md->SetCountField(4);
    EXPECT_EQ("alt.binaries.test", Fields(md->rowText)[1]);
    EXPECT_EQ(4, md->savedFiles);
    MdRelease(md);
}

TEST_F(MdLoad, MultipartRowAndDisplayRule)
{
    const int32_t address = Store("Re: big post yEnc   ", "a@b", 100);
    Md* md = MdGet(nullptr);
    ASSERT_EQ(1, md->Load(m_base.get(), address, &m_group));
    md->setParts = 3;
    md->FormatMultipart();
    const std::vector<std::string> fields = Fields(md->mpRowText);
    ASSERT_EQ(5u, fields.size());
    EXPECT_EQ("Re: big post yEnc (3 parts)", fields[0]);
    EXPECT_EQ("13000", fields[1]);
    EXPECT_EQ("100", fields[2]);
    SetSubjectDisplayRule([](char* subject) {
        if (std::strncmp(subject, "Re: ", 4) == 0)
            std::memmove(subject, subject + 4, std::strlen(subject + 4) + 1);
    });
    char subject[600];
    EXPECT_STREQ("big post yEnc   ", md->GetSubject(subject, true));
    EXPECT_STREQ("Re: big post yEnc   ", md->GetSubject(subject, false));
    SetSubjectDisplayRule(nullptr);
    MdRelease(md);
}

TEST(MdPool, ValidityAcrossPoolAndDestruction)
{
    Md* md = MdGet(nullptr);
    EXPECT_TRUE(Md::IsValid(md));
    EXPECT_EQ(255, md->tag21);
    MdRelease(md);
    EXPECT_TRUE(Md::IsValid(md));  // pooled
    MdFreeAll();
    EXPECT_FALSE(Md::IsValid(md));  // destroyed; its memory stays readable
    EXPECT_FALSE(Md::IsValid(nullptr));
    Md* again = MdGet(nullptr);
    EXPECT_TRUE(Md::IsValid(again));
    MdRelease(again);
    const MdCounters counters = GetMdCounters();
    EXPECT_GE(counters.made, 2);
}

TEST(MdPool, MidNodesComeBackZeroed)
{
    Mid* node = MidGet();
    EXPECT_EQ(nullptr, node->md);
    node->length = 7;
    MidRelease(node);
    Mid* again = MidGet();
    EXPECT_EQ(0, again->length);
    MidRelease(again);
    MidFreeAll();
}

TEST(MdFields, FileTypesAndMessageId)
{
    Md* md = MdGet(nullptr);
    struct Case
    {
        const char* word;
        const char* after;
    };
    const Case cases[] = {
        {"jpg", "jpg"},
        {"JPG", "jpg"},
        {"rar", "jpg rar"},
        {"par2", "jpg rar par2"},
        {"nfo", "jpg rar par2 nfo"},
        {"sfv", "jpg rar par2 nfo sfv"},  // 20 characters
        {"x", "jpg rar par2 nfo sfv"},    // a blank and one more would make 22
        {"", "jpg rar par2 nfo sfv"},
    };
    for (const Case& c : cases) {
        md->AddFileType(c.word);
        EXPECT_STREQ(c.after, md->fileTypes) << c.word;
    }
    const std::string longId = "<" + std::string(200, 'm') + ">";
    md->SetMessageId(longId.c_str());
    EXPECT_EQ(119u, std::strlen(md->messageId));
    EXPECT_NE(0u, md->messageIdCrc);
    MdRelease(md);
}

TEST(MdLockTest, NestsOnOneThread)
{
    MdLock("combine");
    MdLock("view");
    EXPECT_EQ(2, GetMdLockDepth());
    MdUnlock();
    MdUnlock();
    EXPECT_EQ(0, GetMdLockDepth());
}

}  // namespace
