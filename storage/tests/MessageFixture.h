#pragma once
// A data folder of its own for each Message test, the pool emptied before and
// after, and a check that the test gave back every Message it took.
#include <gtest/gtest.h>

#include <string>

#include "core/tests/TempFolderFixture.h"
#include "storage/Message.h"

class MessageFixture : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        UseDataFolder();
        MessageFreeAll();
        SetMessageMemoryCache(nullptr);
        SetMessageChunkLimit(kDefaultMessageChunkLimit);
        m_inUseBefore = GetMessagePoolStatistics().inUse;
    }

    void TearDown() override
    {
        EXPECT_EQ(GetMessagePoolStatistics().inUse, m_inUseBefore) << "a Message was not released";
        MessageFreeAll();
        SetMessageMemoryCache(nullptr);
        SetMessageChunkLimit(kDefaultMessageChunkLimit);
        TempFolderFixture::TearDown();
    }

    // A Message holding text, written and ended.
    static Message* MakeMessage(const std::string& text, const char* subject = "")
    {
        Message* m = MessageGet(1);
        m->SetSubject(subject);
        EXPECT_EQ(m->Append(text.data(), static_cast<int64_t>(text.size())), 0);
        m->EndWrite();
        return m;
    }

    // Every line ReadLine gives, joined.
    static std::string ReadAllLines(Message* m, int size = 8192)
    {
        std::string all;
        std::string buffer(static_cast<size_t>(size), '\0');
        for (int n; (n = m->ReadLine(buffer.data(), size)) > 0;)
            all.append(buffer.data(), static_cast<size_t>(n));
        return all;
    }

    int m_inUseBefore = 0;
};
