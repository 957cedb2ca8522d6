// Withdrawing an own article on the real news server: the article is posted,
// fetched back and stored in a group's message base as a download would
// store it; the cancel built from the stored article is posted through the
// chosen server and the server no longer has the article.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compose/CancelMessage.h"
#include "compose/OutgoingMessage.h"
#include "compose/tests/mail/NewsPostSupport.h"
#include "core/IgBase.h"
#include "interest/igclass.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

using namespace newspost;

namespace {

class CancelOnInn : public PostingTest
{
protected:
    // A group with an open message base holding the article text.
    static igclass* GroupWithArticle(const std::string& text, int32_t* record)
    {
        auto created = std::make_unique<igclass>(0);
        created->kind = kIgInterest;
        created->InitNamed("cancel test");
        if (!created->CreateFolder())
            return nullptr;
        igclass* group = igInsert(std::move(created));
        MsgBase* base = group->OpenMessageBase(6);
        if (base == nullptr)
            return nullptr;
        Message* message = MessageGet(0);
        message->SetSubject("mine to withdraw");
        message->Append(text.data(), static_cast<int64_t>(text.size()));
        message->EndWrite();
        base->MbLock("test");
        const bool added = base->AddMessage(message, false);
        base->MbUnlock();
        *record = message->GetRecord();
        MessageRelease(message);
        return added ? group : nullptr;
    }
};

TEST_F(CancelOnInn, OwnArticleIsWithdrawn)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    sib* server = Inn();
    const std::string group = Name("cancel");
    ASSERT_TRUE(TestPeers::NewGroup(group));
    const int index = Newsgroup(group);

    // The own article, posted as the sender posts.
    Bitvec remaining(1);
    remaining.SetGrow(index, 100);
    auto record = NewsRecord("mine to withdraw", WriteBody("withdraw me\r\n"));
    SendLog log;
    ASSERT_EQ(PostNewsMessage(*record, &remaining, &log), 1) << GetSendStatus().Snapshot().status;

    Reader reader(server);
    ASSERT_EQ(reader.Count(group), 1);
    std::vector<std::string> lines;
    ASSERT_TRUE(reader.Article("1", &lines));
    const std::string id = Reader::Header(lines, "Message-ID");
    ASSERT_FALSE(id.empty());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";

    int32_t address = 0;
    igclass* stored = GroupWithArticle(text, &address);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(ReadCancelSubject(stored->OpenMessageBase(6), address), "mine to withdraw");

    // The outbox's part, as the sender does it: the body file and the
    // delivery of the submitted message.
    int posted = -1;
    const CancelResult result =
        CancelStoredArticle(stored, stored->OpenMessageBase(6), address, kInnServer, [&](OutgoingMessage& message) {
            auto cancel = NewsRecord(message.GetSubject(), WriteBody(message.GetText()), message.GetPostingServer());
            cancel->sender = message.GetSender();
            cancel->references = message.GetReferences();
            Bitvec groups = message.GetNewsgroups();
            SendLog cancelLog;
            posted = PostNewsMessage(*cancel, &groups, &cancelLog);
            return true;
        });
    ASSERT_EQ(result, CancelResult::Queued);
    ASSERT_EQ(posted, 1) << GetSendStatus().Snapshot().status;

    // The server withdraws it as it files the cancel.
    bool gone = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gone && std::chrono::steady_clock::now() < until) {
        gone = !reader.Article(id, &lines, "HEAD");
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << id << " is still on the server";
    // The cancel itself was filed.
    EXPECT_TRUE(reader.Article("<cancel." + id.substr(1), &lines, "HEAD"));
    EXPECT_EQ(Reader::Header(lines, "Control"), "cancel " + id);
}

}  // namespace
