// The shared argument check and the masking of logon secrets.
#include <gtest/gtest.h>

#include <string>

#include "transfer/NntpArgs.h"
#include "transfer/SessionTrace.h"

namespace {

TEST(NntpArgs, AcceptsOnlyWellFormedArguments)
{
    struct Case
    {
        NntpArgKind kind;
        const char* text;
        bool ok;
    };
    const std::string longGroup(kMaxGroupNameLength + 1, 'a');
    const std::string longId = "<" + std::string(kMaxMessageIdLength - 1, 'x') + ">";
    const Case cases[] = {
        {NntpArgKind::Group, "alt.binaries.test", true},
        {NntpArgKind::Group, "alt.test\r\nPOST", false},
        {NntpArgKind::Group, "alt.test\n", false},
        {NntpArgKind::Group, "alt test", false},
        {NntpArgKind::Group, "", false},
        {NntpArgKind::Group, nullptr, false},
        {NntpArgKind::Group, "alt.\x7f", false},
        {NntpArgKind::Group, "alt.\xe9t\xe9", false},
        {NntpArgKind::Group, longGroup.c_str(), false},
        {NntpArgKind::MessageId, "<part1of3.abc@example.com>", true},
        {NntpArgKind::MessageId, "<a\nb@x>", false},
        {NntpArgKind::MessageId, "<a b@x>", false},
        {NntpArgKind::MessageId, "abc@x", false},
        {NntpArgKind::MessageId, "<>", false},
        {NntpArgKind::MessageId, longId.c_str(), false},
        {NntpArgKind::Range, "1-", true},
        {NntpArgKind::Range, "12345-12400", true},
        {NntpArgKind::Range, "9000000000", true},
        {NntpArgKind::Range, "-5", false},
        {NntpArgKind::Range, "1-2-3", false},
        {NntpArgKind::Range, "1-5\r\nQUIT", false},
        {NntpArgKind::Range, "", false},
        {NntpArgKind::Article, "123", true},
        {NntpArgKind::Article, "<id@host>", true},
        {NntpArgKind::Article, "12a", false},
        {NntpArgKind::DateTime, "20240101 000000 GMT", true},
        {NntpArgKind::DateTime, "240101 235959", true},
        {NntpArgKind::DateTime, "20240101 000000 GMT\r\nQUIT", false},
        {NntpArgKind::DateTime, "2024-01-01 00:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        char error[64] = {};
        EXPECT_EQ(CheckNntpArgument(c.kind, c.text, error, sizeof(error)), c.ok);
        EXPECT_EQ(error[0] != '\0', !c.ok);
    }
    EXPECT_TRUE(IsSafeCommandLine("GROUP a", 7));
    EXPECT_FALSE(IsSafeCommandLine("GROUP a\0b", 9));
    EXPECT_FALSE(IsSafeCommandLine("GROUP a\rb", 9));
}

TEST(NntpArgs, CredentialLinesAreMasked)
{
    struct Case
    {
        const char* line;
        bool secret;
        const char* masked;
    };
    const Case cases[] = {
        {"AUTHINFO PASS hunter2", false, "AUTHINFO PASS ****"},
        {"authinfo pass with blanks inside", false, "authinfo pass ****"},
        {"AUTHINFO USER someone", false, "AUTHINFO USER someone"},
        {"PASS pop-secret", false, "PASS ****"},
        {"AUTH PLAIN AHVzZXIAcGFzcw==", false, "AUTH PLAIN ****"},
        {"AUTH LOGIN dXNlcg==", false, "AUTH LOGIN ****"},
        {"cGFzc3dvcmQ=", true, "****"},
        {"GROUP alt.passwords", false, "GROUP alt.passwords"},
        {"Authinfo: Server reply = 481 Bad PASS", false, "Authinfo: Server reply = 481 Bad PASS"},
    };
    for (const Case& c : cases) {
        char out[128];
        MaskCredentialLine(c.line, strlen(c.line), c.secret, out, sizeof(out));
        EXPECT_STREQ(out, c.masked);
    }
    char text[] = "1F: Auto, io_write: sent AUTHINFO PASS abcdefgh (x); later PASS ab";
    MaskCredentialsInText(text);
    EXPECT_EQ(std::string(text).find("abcdefgh"), std::string::npos) << text;
    EXPECT_EQ(std::string(text).find("PASS ab"), std::string::npos) << text;
}

TEST(NntpArgs, MailAddressesHoldALocalPartAndADomainAndNothingThatEndsACommand)
{
    struct Case
    {
        std::string text;
        bool ok;
    };
    const std::string local64(kMaxMailLocalPartLength, 'l');
    const std::string longest = "a@" + std::string(kMaxMailAddressLength - 6, 'd') + ".org";
    const Case cases[] = {
        {"user@example.org", true},
        {"first.last+tag@mail.example.co.uk", true},
        {"o'brien!#$%&*/=?^_`{|}~-x@example.org", true},
        {"user@localhost", true},
        {"user@[127.0.0.1]", true},
        {"user@[IPv6:2001:db8::1]", true},
        {local64 + "@example.org", true},
        {"l" + local64 + "@example.org", false},
        {longest, true},
        {"a" + longest, false},
        {"", false},
        {"user", false},
        {"@example.org", false},
        {"user@", false},
        {"user@example.org\r\nRCPT TO:<evil@example.org>", false},
        {"user@example.org\n", false},
        {"user name@example.org", false},
        {"user@example.org ", false},
        {"user\t@example.org", false},
        {"<user@example.org>", false},
        {"user@example.org>", false},
        {"user>@example.org", false},
        {"a@b@example.org", false},
        {"a,evil@example.org", false},
        {"\"quoted\"@example.org", false},
        {"a(comment)@example.org", false},
        {".user@example.org", false},
        {"user.@example.org", false},
        {"us..er@example.org", false},
        {"user@.example.org", false},
        {"user@example..org", false},
        {"user@example.org.", false},
        {"user@-example.org", false},
        {"user@example-.org", false},
        {"user@exa_mple.org", false},
        {"user@[127.0.0.1", false},
        {"user@[1.2.3.4]x", false},
        {"user@[a]b]", false},
        {"us\x7f"
         "er@example.org",
         false},
        {"us\xc3\xa9r@example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char error[64] = "unchanged";
        EXPECT_EQ(CheckNntpArgument(NntpArgKind::MailAddress, c.text.c_str(), error, sizeof error), c.ok);
        EXPECT_STREQ(error, c.ok ? "unchanged" : "Invalid e-mail address");
    }
    EXPECT_FALSE(CheckNntpArgument(NntpArgKind::MailAddress, nullptr));
}

}  // namespace
