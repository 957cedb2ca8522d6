// A walk in file order reads each record into the buffer of the record
// before: every record comes back whole whatever the length of the one before,
// and the record the walk stopped on can grow and be written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/tests/MsgBaseFixture.h"

namespace {

class MsgBaseWalk : public MsgBaseFixture
{
protected:
    // One header-only record a subject, in file order; their addresses.
    std::vector<int32_t> StoreSubjects(const std::vector<std::string>& subjects)
    {
        std::vector<int32_t> addresses;
        EXPECT_TRUE(m_base->MbLock("test"));
        for (const std::string& s : subjects) {
            Message* m = MakeMessage(s.c_str(), nullptr);
            EXPECT_TRUE(m_base->AddMessage(m, false));
            addresses.push_back(m->GetRecord());
            MessageRelease(m);
        }
        m_base->MbUnlock();
        return addresses;
    }

    // The subject of every record of a walk, in walk order.
    std::vector<std::string> WalkSubjects()
    {
        std::vector<std::string> out;
        EXPECT_TRUE(m_base->MbLock("test"));
        m_base->Rewind();
        int32_t address = 0;
        char subject[kMbSubjectSize];
        while (m_base->ReadNext(&address)) {
            EXPECT_TRUE(m_base->GetSubject(subject, sizeof subject));
            out.emplace_back(subject);
        }
        m_base->MbUnlock();
        return out;
    }
};

TEST_F(MsgBaseWalk, RecordsLongerAndShorterThanTheOneBefore)
{
    // Lengths around the buffer the walk reuses, and past one block.
    const std::vector<std::string> subjects = {
        std::string(590, 'a'), "b", std::string(300, 'c'), std::string(301, 'd'), "", std::string(599, 'e'), "f",
    };
    StoreSubjects(subjects);
    EXPECT_EQ(WalkSubjects(), subjects);
}

TEST_F(MsgBaseWalk, RecordReachedByAWalkGrowsAndIsWrittenBack)
{
    const std::vector<int32_t> addresses = StoreSubjects({std::string(590, 'a'), "short"});
    ASSERT_TRUE(m_base->MbLock("test"));
    m_base->Rewind();
    int32_t address = 0;
    ASSERT_TRUE(m_base->ReadNext(&address));
    ASSERT_TRUE(m_base->ReadNext(&address));
    ASSERT_EQ(address, addresses[1]);
    // The short record sits in the long one's buffer; a longer list must still fit.
    const std::string longer(580, 'z');
    ASSERT_TRUE(m_base->SetString(kMbTagSubject, longer.c_str()));
    ASSERT_TRUE(m_base->SetString(kMbTagReferences, std::string(900, 'r').c_str()));
    ASSERT_TRUE(m_base->RewriteHeader());
    m_base->MbUnlock();
    EXPECT_EQ(WalkSubjects(), (std::vector<std::string>{std::string(590, 'a'), longer}));
}

}  // namespace
