// Tips of the day: paragraphs read in order, the built-in text when the file
// runs out, long paragraphs cut to 511 characters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "ui/shell/Tip.h"

namespace {

// Puts each tip in brackets so that trailing separators show in a comparison. "<end>" is added
// only when ReadTip finds no further tip before count is reached.
std::string ReadAllTips(const std::string& content, int count)
{
    FILE* file = std::tmpfile();
    std::fputs(content.c_str(), file);
    // A stream that was written must be repositioned before it is read, and reading has to begin
    // at the first tip.
    std::rewind(file);
    std::string out;
    char buffer[kTipBufferSize];
    for (int i = 0; i < count; ++i) {
        if (!ReadTip(file, buffer)) {
            out += "<end>";
            break;
        }
        out += std::string("[") + buffer + "]";
    }
    std::fclose(file);
    return out;
}

}  // namespace

TEST(StartupTip, ParagraphsAndTheirSeparators)
{
    struct Case
    {
        const char* content;
        const char* expected;
    };
    // A line ending in a full stop is followed by two spaces, other lines by one: "One." and "Two"
    // give "One.  Two ". Lines of blanks separate tips too, a tab cuts off the rest of its line,
    // and carriage returns leave no trace.
    const Case cases[] = {
        {"One.\nTwo\n\nThree\n", "[One.  Two ][Three ]<end>"},
        {"\n   \n\nFirst\n  \nSecond\n", "[First ][Second ]<end>"},
        {"Tab\tcut here\nNext line.\r\n\r\n", "[Tab Next line.  ]<end>"},
        {"", "<end>"},
        {"\n\n", "<end>"},
        {"No end of line", "[No end of line ]<end>"},
    };
    // Five is more than the tips in any case, so each result ends in "<end>".
    for (const Case& c : cases)
        EXPECT_EQ(ReadAllTips(c.content, 5), c.expected) << c.content;
}

TEST(StartupTip, ALongParagraphIsCutTo511Characters)
{
    std::string line(300, 'a');
    std::string tip = ReadAllTips(line + "\n" + line + "\n" + line + "\n", 1);
    // Brackets around 511 characters: the separator of a full buffer is dropped.
    ASSERT_EQ(tip.size(), 511u + 2);
    // The first line takes 300 characters and its separator one, which leaves 210 of the 511 for
    // the second line.
    EXPECT_EQ(tip.substr(1, 301), line + " ");
}

TEST(StartupTip, IndexPastTheLastTipGivesTheBuiltInTextAndStartsOver)
{
    char path[] = "/tmp/vantle-tips-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string tips = "Alpha.\n\nBeta.\n\nGamma.\n";
    ASSERT_EQ(write(fd, tips.data(), tips.size()), static_cast<ssize_t>(tips.size()));
    close(fd);
    const char* expected[] = {"Alpha.  ", "Beta.  ", "Gamma.  ", kTipFallback};
    int index = 0;
    for (const char* want : expected) {
        char buffer[kTipBufferSize];
        int next = -1;
        ASSERT_TRUE(FindTip(path, index, buffer, &next));
        EXPECT_STREQ(buffer, want) << index;
        // Indexes 0, 1 and 2 give the file's tips and 3 the built-in text, after which next + 1
        // must lead back to the first tip.
        index = next + 1;
    }
    char buffer[kTipBufferSize];
    int next = -1;
    ASSERT_TRUE(FindTip(path, index, buffer, &next));
    EXPECT_STREQ(buffer, "Alpha.  ") << "after the built-in text the first tip comes again";
    // A negative index or a file that cannot be opened is a failure, not a reason for the built-in
    // text.
    EXPECT_FALSE(FindTip(path, -1, buffer, &next));
    EXPECT_FALSE(FindTip("/nonexistent/TIPS.TXT", 0, buffer, &next));
    unlink(path);
}
