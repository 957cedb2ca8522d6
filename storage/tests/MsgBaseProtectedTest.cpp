// A protected message base keeps its records enciphered with the data key:
// the files hold no readable header or body text, and the base reads them
// back plain. Without the key the same records are stored as they are.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/Protection.h"
#include "storage/tests/MsgBaseFixture.h"

namespace {

class MsgBaseProtected : public MsgBaseFixture
{
protected:
    void TearDown() override
    {
        SetDataKey(nullptr, 0);
        MsgBaseFixture::TearDown();
    }

    std::string FileText(const char* name) const
    {
        std::ifstream in(m_folder + "/Projects/8/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Stores one message with a body in the segment in a new base of group 8
    // and returns what its record files hold afterwards.
    std::string StoreAndReadBack(bool protectedOn, const std::string& body)
    {
        IgBase group;
        group.number = 8;
        MsgBase base(&group);
        group.messageBase = &base;
        EXPECT_TRUE(base.Create(&group, 8, "New", "alt.secret", protectedOn));
        Message* m = MakeMessage("Quarterly figures nobody may read", &body);
        EXPECT_TRUE(base.AddMessage(m, false));
        const int32_t address = m->GetRecord();
        MessageRelease(m);
        EXPECT_TRUE(base.SetSafe(true, true));
        base.Close();
        const std::string files = FileText("New.vtl") + FileText("MpData.vtl");

        MsgBase again(&group);
        group.messageBase = &again;
        EXPECT_TRUE(again.Open(&group, 8, "New", "alt.secret", protectedOn));
        EXPECT_TRUE(again.ReadRecord(address));
        char subject[kMbSubjectSize];
        again.GetSubject(subject);
        EXPECT_STREQ(subject, "Quarterly figures nobody may read");
        Message* read = again.LoadMessage(address, true);
        EXPECT_NE(read, nullptr);
        if (read != nullptr) {
            std::string text(static_cast<size_t>(read->GetSize()), '\0');
            read->Rewind();
            EXPECT_EQ(read->Read(text.data(), read->GetSize()), read->GetSize());
            EXPECT_EQ(text, body);
            MessageRelease(read);
        }
        again.Close();
        group.messageBase = nullptr;
        return files;
    }
};

TEST_F(MsgBaseProtected, StoresCiphertextAndReadsBackPlain)
{
    const std::string body = Pattern(3000);
    const std::string sample = body.substr(1000, 40);

    const std::string plain = StoreAndReadBack(false, body);
    EXPECT_NE(plain.find("Quarterly figures"), std::string::npos);
    EXPECT_NE(plain.find(sample), std::string::npos);

    std::filesystem::remove_all(m_folder + "/Projects/8");
    const unsigned char key[] = {0x5A, 0x01, 0xC3, 0x7E, 0x10, 0x99, 0x42};
    SetDataKey(key, sizeof key);
    const std::string hidden = StoreAndReadBack(true, body);
    EXPECT_EQ(hidden.find("Quarterly figures"), std::string::npos);
    EXPECT_EQ(hidden.find("jo@example.org"), std::string::npos);
    EXPECT_EQ(hidden.find(sample), std::string::npos);
}

}  // namespace
