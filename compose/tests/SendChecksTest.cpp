// The checks before sending: recipients, the subject question, cancel
// subjects, the alt.test warning and the body's own content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/SendChecks.h"

namespace {

// Either a newsgroup or a mail recipient is enough. The newsgroups are cleared before the address
// is added, so the last check rests on the address alone.
TEST(SendChecks, Recipients)
{
    ComposeHeader header;
    header.newsgroups.Create(20);
    EXPECT_FALSE(HasRecipient(header));
    header.newsgroups.Set(0);  // index 0 is never a newsgroup
    EXPECT_FALSE(HasRecipient(header));
    header.newsgroups.Set(7);
    EXPECT_TRUE(HasRecipient(header));
    header.newsgroups.ClearAll();
    header.recipients.push_back({"a@example.com"});
    EXPECT_TRUE(HasRecipient(header));
}

// The question is due when both subject and attachments are missing; either one silences it.
TEST(SendChecks, SubjectQuestionAndCancelSubjects)
{
    ComposeHeader header;
    EXPECT_TRUE(NeedsSubjectQuestion(header));
    header.attachments.push_back({"/tmp/a.bin", false});
    EXPECT_FALSE(NeedsSubjectQuestion(header));
    header.attachments.clear();
    header.subject = "x";
    EXPECT_FALSE(NeedsSubjectQuestion(header));

    // The first 11 characters are compared without regard to case, and what follows doesn't
    // matter, so "cmsg cancelled" counts too. A leading blank or "Re: " prevents the match.
    const struct
    {
        const char* subject;
        bool cancel;
    } cases[] = {{"cmsg cancel <a@b>", true}, {"CMSG Cancel <a@b>", true}, {"cmsg cancel", true},
                 {"cmsg cancelled", true},    {"cmsg cance", false},       {" cmsg cancel <a@b>", false},
                 {"Re: cmsg cancel", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsCancelSubject(c.subject), c.cancel) << c.subject;
}

// The group name is matched as a case-sensitive prefix, so "alt.testing" warns and "Alt.test"
// doesn't; one match anywhere in the list is enough. The subject silences the warning when it
// holds both "ignore" and "noreply", in either case; one of them alone doesn't.
TEST(SendChecks, AltTestWarning)
{
    using Names = std::vector<std::string>;
    const struct
    {
        const char* subject;
        Names newsgroups;
        bool warn;
    } cases[] = {
        {"hello", {"alt.testing"}, true},
        {"hello", {"alt.test"}, true},
        {"hello", {"Alt.test"}, false},
        {"hello", {"comp.lang.c"}, false},
        {"hello", {}, false},
        {"IGNORE", {"alt.test"}, true},
        {"noreply", {"alt.test"}, true},
        {"test IGNORE NoReply", {"alt.test"}, false},
        {"hello", {"comp.lang.c", "alt.test.foo"}, true},
    };
    // The failure text guards against the empty list, since back() on an empty vector is
    // undefined.
    for (const auto& c : cases)
        EXPECT_EQ(NeedsAltTestWarning(c.subject, c.newsgroups), c.warn)
            << c.subject << " to " << (c.newsgroups.empty() ? "" : c.newsgroups.back());
}

// Lines are judged up to the signature mark, which is exactly two dashes and one blank; text below
// it never counts as the user's own. Quoted lines may be indented, and an attribution counts as
// quoted when a digit follows "On " and the line ends in "wrote:". One other non-blank line makes
// the body own text. Quoted text followed by a signature is reported as quoted.
TEST(SendChecks, BodyContent)
{
    const struct
    {
        const char* body;
        BodyContent content;
    } cases[] = {
        {"", BodyContent::kBlank},
        {"  \r\n\r\n", BodyContent::kBlank},
        {"Hello", BodyContent::kOwnText},
        {"> quoted\r\n-- \r\nJoe\r\n", BodyContent::kQuotedOnly},
        {"   > indented quote\r\n", BodyContent::kQuotedOnly},
        {"\r\n-- \r\nJoe\r\n", BodyContent::kSignatureOnly},
        {"-- \nJoe", BodyContent::kSignatureOnly},
        {"--  \r\nown", BodyContent::kOwnText},
        {"On 05 Jan 2009, F wrote:\r\n> x\r\n", BodyContent::kQuotedOnly},
        {"On  5-Jan-2009, F wrote:\r\n", BodyContent::kOwnText},  // a blank, not a digit, after "On "
        {"On 5-Jan-2009, F wrote:\r\n", BodyContent::kQuotedOnly},
        {"On Monday F wrote:\r\n> x\r\n", BodyContent::kOwnText},
        {"On 5 Jan F wrote: more\r\n", BodyContent::kOwnText},
        {"> x\r\nmine\r\n", BodyContent::kOwnText},
        {"-- \r\nsignature only, then own text after it", BodyContent::kSignatureOnly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckBodyContent(c.body), c.content) << c.body;

    // A null pointer means there is nothing to ask, so callers must test for it before showing the
    // text.
    EXPECT_STREQ(BodyContentQuestion(BodyContent::kOwnText), nullptr);
    EXPECT_STREQ(BodyContentQuestion(BodyContent::kQuotedOnly), kQuotedOnlyText);
    EXPECT_STREQ(BodyContentQuestion(BodyContent::kSignatureOnly), kSignatureOnlyText);
    EXPECT_STREQ(BodyContentQuestion(BodyContent::kBlank), kBlankText);
}

// Paths of 1 to 399 bytes are taken. A refused path leaves the list as it was, which is why one
// entry remains after three calls.
TEST(SendChecks, AttachmentPaths)
{
    AttachmentList list;
    EXPECT_TRUE(AddAttachment(&list, std::string(399, 'a'), true));
    EXPECT_FALSE(AddAttachment(&list, std::string(400, 'b'), false));
    EXPECT_FALSE(AddAttachment(&list, "", false));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path.size(), 399u);
    EXPECT_TRUE(list[0].storedEncrypted);
}

}  // namespace
