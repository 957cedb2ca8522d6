// The header dialog's rules: typed addresses, the subject's trim, custom
// header lines and the order of attachments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/HeaderRules.h"

namespace {

// An address passes with exactly one '@' and at least one dot, which may stand before the '@' as
// in "first.last@b". Blanks, angle brackets and control bytes refuse it; a line break let through
// would let typed text start a header line of its own, here "Bcc:".
TEST(HeaderRules, TypedAddresses)
{
    const struct
    {
        const char* typed;
        bool taken;
    } cases[] = {
        {"a@b.example", true},
        {"a@mail.b.example", true},  // several dots
        {"first.last@b", true},      // a dot anywhere will do
        {"a@b", false},              // no dot
        {"a@b@c.example", false},    // two '@'
        {"a.b.example", false},      // no '@'
        {"", false},
        {"a b@c.example", false},
        {"<a@c.example>", false},
        {"a@c.example\r\nBcc: x@y.example", false},
        {"a@c.example\x7f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTypedEmailAddress(c.typed), c.taken) << c.typed;
}

// Only the end is trimmed: blanks, control bytes and 0x7f go, leading blanks stay.
TEST(HeaderRules, SubjectTrim)
{
    EXPECT_EQ(TrimSubject("Hello \t\r\n "), "Hello");
    EXPECT_EQ(TrimSubject("  two  words"), "  two  words");
    EXPECT_EQ(TrimSubject(" \x01\x7f"), "");
    // The last byte kept is 0xa9, negative where char is signed, so a trim that compares signed
    // values with the blank would cut the character in half.
    EXPECT_EQ(TrimSubject("caf\xc3\xa9 "), "caf\xc3\xa9");
}

// CR, LF and CRLF each end a line, and every stored line ends in CRLF. Lines left empty vanish,
// since an empty line would end the header block.
TEST(HeaderRules, CustomHeaderLines)
{
    const struct
    {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"", ""},
        {" \r\n\n  \t", ""},
        {"X-A: 1", "X-A: 1\r\n"},
        {"X-A: 1   \r\n\r\n   X-B: 2  \n\n", "X-A: 1\r\nX-B: 2\r\n"},
        {"\t \n\r\nX-A: 1\rX-B: 2", "X-A: 1\r\nX-B: 2\r\n"},
        {"X-A: 1\n\tfolded", "X-A: 1\r\n\tfolded\r\n"},  // a tab after the break stays
        {"X-A: a  b\t", "X-A: a  b\t\r\n"},              // inner blanks and a final tab stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseCustomHeaders(c.typed), c.stored) << c.typed;
}

// Case is ignored, and "par2" does not count as "par": it shares rank 20 with "zip" and a name
// without extension.
TEST(HeaderRules, ExtensionRanks)
{
    const struct
    {
        const char* name;
        int rank;
    } cases[] = {
        {"x.srr", 3},  {"x.NFO", 4},  {"x.sfv", 6},   {"x.doc", 8},  {"x.txt", 10}, {"x.jpg", 12},
        {"x.jpe", 12}, {"x.jp", 12},  {"x.gif", 14},  {"x.zip", 20}, {"noext", 20}, {"x.rar", 50},
        {"x.par", 52}, {"x.nzb", 54}, {"x.par2", 20}, {"x.Rar", 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachmentExtensionRank(c.name), c.rank) << c.name;
}

TEST(HeaderRules, AttachmentOrder)
{
    // In the first case the stem "a" gives nfo 4, rar 50, par 52; b.txt comes last although its
    // rank 10 is below 50.
    const struct
    {
        std::vector<std::string> given;
        std::vector<std::string> sorted;
    } cases[] = {
        {{"/d/a.par", "/d/a.rar", "/d/a.nfo", "/d/b.txt"}, {"/d/a.nfo", "/d/a.rar", "/d/a.par", "/d/b.txt"}},
        // The stem decides first, before the rank and the folder.
        {{"/z/b.nfo", "/y/A.rar", "/x/a.NFO"}, {"/x/a.NFO", "/y/A.rar", "/z/b.nfo"}},
        // Same stem and rank: the whole name, case ignored.
        {{"/d/x.part2.zip", "/d/X.part1.zip", "/d/x.gif"}, {"/d/x.gif", "/d/X.part1.zip", "/d/x.part2.zip"}},
        {{"/d/one.bin"}, {"/d/one.bin"}},
    };
    for (const auto& c : cases) {
        AttachmentList list;
        for (const std::string& path : c.given)
            list.push_back({path, path == "/d/a.rar"});
        SortAttachments(&list);
        std::vector<std::string> paths;
        for (const AttachmentNode& node : list) {
            paths.push_back(node.path);
            EXPECT_EQ(node.storedEncrypted, node.path == "/d/a.rar") << "the node moves whole";
        }
        // Comparing whole lists also catches an entry lost or doubled by the sort.
        EXPECT_EQ(paths, c.sorted);
    }
    EXPECT_EQ(AttachmentFileName("/home/u/file.txt"), "file.txt");
    EXPECT_EQ(AttachmentFileName("plain"), "plain");
}

// Capitals in the searched text match a lower-case needle; "bin" alone does not satisfy "binar".
TEST(HeaderRules, ContainsNoCase)
{
    EXPECT_TRUE(ContainsNoCase("alt.BINARIES.x", "binar"));
    EXPECT_TRUE(ContainsNoCase("alt.bin.x", "bin"));
    EXPECT_FALSE(ContainsNoCase("alt.bin.x", "binar"));
    EXPECT_FALSE(ContainsNoCase("comp.lang.c", "bin"));
}

}  // namespace
