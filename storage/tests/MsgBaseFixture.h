#pragma once
// A message base of group 7 in a fresh data folder, a fake frame that keeps
// the error texts it is asked to show, and helpers that make Messages.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/FrameCommands.h"
#include "core/IgBase.h"
#include "core/tests/TempFolderFixture.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

// Named apart from the record-file tests' frame: one test program links both.
class ErrorRecordingFrame : public FrameCommands
{
public:
    void PostLockGrant(std::unique_ptr<LockRequest> request) override { (void)request; }
    void ShowErrorText(const char* text) override
    {
        std::lock_guard<std::mutex> hold(m_guard);
        m_errors.emplace_back(text);
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard<std::mutex> hold(m_guard);
        return m_errors;
    }

private:
    std::mutex m_guard;
    std::vector<std::string> m_errors;
};

class MsgBaseFixture : public TempFolderFixture
{
protected:
    static constexpr int kGroup = 7;

    void SetUp() override
    {
        TempFolderFixture::SetUp();
        UseDataFolder();
        InstallFrameCommands(&m_frame);
        m_group.number = kGroup;
        std::snprintf(m_group.name, sizeof m_group.name, "alt.test");
        m_base = std::make_unique<MsgBase>(&m_group);
        m_group.messageBase = m_base.get();
        ASSERT_TRUE(m_base->Create(&m_group, kGroup, "New", "alt.test", false));
    }

    void TearDown() override
    {
        m_group.messageBase = nullptr;
        m_base.reset();
        InstallFrameCommands(nullptr);
        TempFolderFixture::TearDown();
    }

    // A message with the given body (header-only when body is null).
    static Message* MakeMessage(const char* subject, const std::string* body)
    {
        Message* m = MessageGet(kGroup);
        m->SetSubject(subject);
        m->SetFrom("Jo <jo@example.org>");
        m->SetMessageId("<id@example.org>");
        m->SetDate(63400000000.0);
        m->SetLines(10);
        m->SetBytes(1000);
        if (body == nullptr) {
            m->SetHeaderOnly(true);
        } else {
            m->Append(body->data(), static_cast<int64_t>(body->size()));
            m->EndWrite();
        }
        return m;
    }

    static std::string Pattern(size_t n)
    {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
        for (size_t i = 80; i < n; i += 81)
            s[i] = '\n';
        return s;
    }

    std::string BodyPath(uint32_t accNum) const
    {
        return m_folder + "/Projects/7/Msg/" + std::to_string(accNum) + ".tmp";
    }

    ErrorRecordingFrame m_frame;
    IgBase m_group;
    std::unique_ptr<MsgBase> m_base;
};
