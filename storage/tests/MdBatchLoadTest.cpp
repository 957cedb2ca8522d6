// The batch load of a whole base gives the descriptors Md::Load gives one
// record at a time, in record order, on one thread and on several; a stopped
// walk hands back what it made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/Md.h"
#include "storage/MdBatchLoad.h"
#include "storage/MdList.h"
#include "storage/tests/MsgBaseFixture.h"

namespace {

// Every field Md::Load fills, texts by value.
std::string Describe(const Md* md)
{
    char text[512];
    std::snprintf(text, sizeof text, "%d|%u|%.3f|%d/%d|%s|%u|%d|%u|%lld|%d|%.1f|%u|%s|%u|%u|", md->record, md->accNum,
                  md->date, md->recordPartsPresent, md->recordParts, md->messageId, md->messageIdCrc, md->newsgroup,
                  md->flags, static_cast<long long>(md->articleNumber), md->lines, md->estimatedSize, md->savedFiles,
                  md->fileTypes, static_cast<unsigned>(md->tag21), md->listFlags);
    std::string out = text;
    for (const char* t : {md->rowText, md->references, md->subFolder})
        out += std::string(t != nullptr ? t : "<null>") + "|";
    return out;
}

class MdBatchLoad : public MsgBaseFixture
{
protected:
    // count records of every kind of field the descriptor reads.
    void StoreMix(int count)
    {
        ASSERT_TRUE(m_base->MbLock("test"));
        for (int i = 0; i < count; ++i) {
            Message* m = MessageGet(kGroup);
            const std::string n = std::to_string(i);
            switch (i % 6) {
            case 0: m->SetSubject(("\"file" + n + ".rar\" yEnc (1/3)").c_str()); break;
            case 1: m->SetSubject(("Re: tab\there " + n).c_str()); break;
            case 2: m->SetSubject(std::string(300, 'x').c_str()); break;
            default: m->SetSubject(("topic " + n).c_str()); break;
            }
            m->SetFrom(i % 5 == 0 ? "Jo\t<jo@example.org>" : "Ann <ann@example.org>");
            m->SetMessageId(("<" + n + "@batch>").c_str());
            if (i % 3 == 0)
                m->SetReferences(("<" + std::to_string(i / 2) + "@batch> <missing" + n + "@batch>").c_str());
            if (i % 7 == 0)
                m->SetSubFolder(("sub" + n).c_str());
            if (i % 11 == 0) {
                m->AddAttachedFile(("/x/a" + n + ".jpg").c_str(), 1);
                m->AddAttachedFile(("/x/b" + n + ".part01.rar").c_str(), 1);
            }
            if (i % 13 == 0)
                m->SetTag21(i % 4);
            m->SetDate(1700000000.0 - i * 37.0);
            m->SetLines(i % 9 == 0 ? 0 : i % 5000);
            m->SetBytes(1000);
            m->SetArticleNumber(i % 17 == 0 ? 5000000000LL + i : i + 1);
            m->SetFlags(0x2 | (i % 3 == 0 ? 0x1u : 0u) | (i % 29 == 0 ? 0x4u : 0u));
            m->SetHeaderOnly(true);
            ASSERT_TRUE(m_base->AddMessage(m, false));
            MessageRelease(m);
        }
        m_base->MbUnlock();
    }

    // Descriptions of the one-at-a-time load, in record order.
    std::vector<std::string> LoadOneByOne()
    {
        MdList list;
        std::vector<std::string> out;
        EXPECT_TRUE(m_base->MbLock("test"));
        m_base->Rewind();
        int32_t address = 0;
        while (m_base->ReadNext(&address)) {
            Md* md = MdGet(&list);
            if (md->Load(m_base.get(), address, &m_group) != 0)
                out.push_back(Describe(md));
            MdRelease(md);
        }
        m_base->MbUnlock();
        return out;
    }

    std::vector<std::string> LoadInBatches(int threads)
    {
        MdList list;
        std::vector<Md*> mds;
        EXPECT_TRUE(m_base->MbLock("test"));
        EXPECT_TRUE(LoadAllDescriptors(m_base.get(), &m_group, &list, &mds, {}, threads));
        m_base->MbUnlock();
        std::vector<std::string> out;
        for (Md* md : mds) {
            EXPECT_EQ(md->list, &list);
            out.push_back(Describe(md));
            MdRelease(md);
        }
        return out;
    }
};

TEST_F(MdBatchLoad, SameDescriptorsAsOneAtATime)
{
    // More than two batches, so parsing overlaps the walk.
    StoreMix(20000);
    const std::vector<std::string> expected = LoadOneByOne();
    ASSERT_EQ(expected.size(), 20000u);
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const std::vector<std::string> got = LoadInBatches(threads);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "record " << i;
    }
}

TEST_F(MdBatchLoad, SmallBaseOnTheWalkingThread)
{
    // A base of a few records is parsed on the walking thread.
    StoreMix(5);
    EXPECT_EQ(LoadInBatches(4), LoadOneByOne());
}

TEST_F(MdBatchLoad, StoppedWalkHandsBackWhatItMade)
{
    StoreMix(10000);
    const std::vector<std::string> expected = LoadOneByOne();
    MdList list;
    std::vector<Md*> mds;
    ASSERT_TRUE(m_base->MbLock("test"));
    const bool done = LoadAllDescriptors(
        m_base.get(), &m_group, &list, &mds, [](int read) { return read <= 9000; }, 4);
    m_base->MbUnlock();
    EXPECT_FALSE(done);
    ASSERT_LE(mds.size(), 9000u);
    for (size_t i = 0; i < mds.size(); ++i) {
        EXPECT_EQ(Describe(mds[i]), expected[i]);
        MdRelease(mds[i]);
    }
}

}  // namespace
