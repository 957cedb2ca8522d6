// The archive record's bytes: the header and the body's 80-column lines.
#include <gtest/gtest.h>

#include <string>

#include "core/Dates.h"
#include "msglist/ListArchive.h"

namespace {

// Compares the bytes the archive writer appends to a string with expected ones written out in
// full. The body cases go through this helper, which starts from an empty string each time because
// the writer appends; the header and the closing message of a run are checked directly.
std::string Body(const std::string& text)
{
    std::string out;
    AppendArchiveBody(text.c_str(), &out);
    return out;
}

std::string Rep(char c, size_t n) { return std::string(n, c); }

TEST(ArchiveRecord, BodyLinesWrapAtEightyColumns)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string bytes;
    };
    const std::string x60 = Rep('x', 60);
    // Positions count from 0, and a line breaks after its last blank, punctuation or high byte
    // beyond position 60. A blank at 70 gives a line of 71 characters, blank included; one at 60
    // is too early, so the line is cut at 80. The 78 letters and two blanks fill a line exactly
    // and lose the blanks, unlike the blank kept at a wrap. Even an empty body gets the closing
    // empty line.
    const Case cases[] = {
        {"empty body: only the end", "", "\r\n"},
        {"line ends, blanks and empty lines at the end go", "abc  \r\n\r\n  \r\n", "abc\r\n\r\n"},
        {"80 characters without a break after 60: one line", Rep('a', 80), Rep('a', 80) + "\r\n\r\n"},
        {"100 characters, one blank at 70: 71 then the rest", Rep('a', 70) + " " + Rep('b', 29),
         Rep('a', 70) + " \r\n" + Rep('b', 29) + "\r\n\r\n"},
        {"no break at all: cut at 80", Rep('a', 100), Rep('a', 80) + "\r\n" + Rep('a', 20) + "\r\n\r\n"},
        {"a blank at position 60 is not after 60", x60 + " " + Rep('y', 39),
         x60 + " " + Rep('y', 19) + "\r\n" + Rep('y', 20) + "\r\n\r\n"},
        {"the last break wins; punctuation breaks too", Rep('a', 62) + " " + Rep('b', 8) + "," + Rep('c', 28),
         Rep('a', 62) + " " + Rep('b', 8) + ",\r\n" + Rep('c', 28) + "\r\n\r\n"},
        {"a byte above 127 counts as a break", Rep('a', 65) + "\xe9" + Rep('b', 34),
         Rep('a', 65) + "\xe9\r\n" + Rep('b', 34) + "\r\n\r\n"},
        {"trailing blanks of a line go", "ab   \r\ncd", "ab\r\ncd\r\n\r\n"},
        {"bare LF lines", "a\nb", "a\r\nb\r\n\r\n"},
        {"one CR and one LF are skipped after a line", "a\r\r\nb", "a\r\n\r\nb\r\n\r\n"},
        {"a full line that ends in blanks is not wrapped", Rep('a', 78) + "  " + "z", Rep('a', 78) + "\r\nz\r\n\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.text), c.bytes) << c.name;
}

TEST(ArchiveRecord, HeaderAndRunTexts)
{
    std::string header;
    // 14 November 2023, 22:13:20.
    AppendArchiveHeader(UnixToSeconds(1700000000, true), &header);
    // The seconds are dropped, and the line is 24 + 30 + 24 = 78 columns wide.
    EXPECT_EQ(header, "\r\n" + Rep('=', 24) + "  Archived 14-Nov-2023 22:13  " + Rep('=', 24) + "\r\n");

    ArchiveRun ok;
    ok.written = 3;
    EXPECT_EQ(ArchiveRunText(ok, "Finished archiving %d messages", "Archiving"), "Finished archiving 3 messages");
    ArchiveRun full;
    full.written = 2;
    full.failed = true;
    full.error = 28;  // ENOSPC
    // A failed run swaps the finishing format for the second text, the count written so far and
    // the system's wording for the error number.
    EXPECT_EQ(ArchiveRunText(full, "Finished archiving %d messages", "Archiving"),
              "Archiving failed after 2 messages: No space left on device");
}

}  // namespace
